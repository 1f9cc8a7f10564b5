/*
 * Smooths each bar's high-low range and reports how much the average has grown or shrunk since an
 * earlier one. The EMA feeds a ring whose front is the average to compare with, so a value needs
 * the EMA to be warmed up and the ring full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct ChaikinVolatility {
    static constexpr Facts facts{
        .computes = "Chaikin volatility: percentage change of an exponential average of the bar range over "
                    "`change_period` averages.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "ema_period", "bars in the EMA of high - low, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "change_period", "averages between the two compared, 1 to MAX_PERIOD"}},
        .first = "at bar ema_period + change_period",
    };
    static constexpr bool fused = true;

    static Result<ChaikinVolatility, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        // One slot more than change_period puts the front exactly that many averages behind the
        // newest.
        return ChaikinVolatility{EmaState(a.n(0)), Ring<double>(static_cast<std::size_t>(a.n(1) + 1)), a.n(0), a.n(1)};
    }

    // 100 * (average - average r steps back) / the older one; 0.0 when that
    // one is 0.0. A range or an average that is not finite gives no value.
    std::optional<double> step(const CheckedCandle& bar) {
        double x = bar.high - bar.low;
        // Refused before the EMA takes it in, since an infinite input would carry over into later
        // averages.
        if (!std::isfinite(x)) return std::nullopt;
        auto avg = ema.push(x);
        if (!avg || !std::isfinite(*avg)) return std::nullopt;
        averages.push(*avg);
        if (!averages.full()) return std::nullopt;
        double old = averages.front();
        // An average that goes from 2.0 to 2.5 gives 25.0.
        return old == 0.0 ? 0.0 : (*avg - old) / old * 100.0;
    }
    // With both periods 10, the first average comes at bar 10 and the eleventh, which fills the
    // ring, at bar 20.
    uint64_t warmup() const { return ema_period + change_period; }

    EmaState ema;
    Ring<double> averages;  // the last change_period + 1 averages
    uint64_t ema_period;
    uint64_t change_period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ChaikinVolatility);
