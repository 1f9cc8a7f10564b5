/*
 * Measures how far the close lies from its moving average, scaled by an average of the true range.
 * Both averages have the same period and are updated on every bar before either result is tested,
 * so they stay in step.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct Pgo {
    static constexpr Facts facts{
        .computes = "Pretty good oscillator: the close's distance from its simple average in units of the "
                    "exponential average true range; the previous value while that average is 0.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "SMA and EMA period, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };
    static constexpr bool fused = true;

    static Result<Pgo, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Pgo{std::nullopt, std::nullopt, EmaState(a.n(0)), SmaState(a.n(0))};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto sma = close_sma.update(bar.close);
        double tr = true_range(bar.high, bar.low, prev_close);
        // Replaced only after true_range has used the previous bar's close; it is empty on the
        // first bar.
        prev_close = bar.close;
        auto atr = tr_ema.push(tr);  // takes only a finite range
        if (!atr || !sma) return std::nullopt;
        // A close of 12, a mean of 10 and a range average of 4 give 0.5. If the range average has
        // been 0 from the start, last is still empty and so is the result.
        if (*atr > 0.0) last = (bar.close - *sma) / *atr;
        return last;
    }
    uint64_t warmup() const { return close_sma.period(); }

    std::optional<double> prev_close;
    std::optional<double> last;
    EmaState tr_ema;
    SmaState close_sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Pgo);
