#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/sma.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct Stochastic {
    static constexpr Facts facts{
        .computes = "Stochastic oscillator: %K, where the close stands within the range of the last `k` bars in "
                    "percent (50.0 for a flat range), and %D, its simple average.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "k", "bars in the %K window, at least 1"},
                   {ParamKind::Int, "d", "%D SMA period, 1 to MAX_PERIOD"}},
        .outputs = {"k", "d"},
        .first = "at bar k + d - 1",
    };

    static Result<Stochastic, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        if (auto e = check_max({a.n(1)})) return Err<IndicatorError>{*e};
        auto k = static_cast<std::size_t>(a.n(0));
        return Stochastic{MonotonicWindow<GreaterKeepsNewest>(k), MonotonicWindow<LessKeepsNewest>(k), SmaState(a.n(1)),
                          a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<2>& out) {
        highs.push(bar.high);
        lows.push(bar.low);
        if (!highs.full()) return std::nullopt;
        double lowest = lows.value();
        double range = highs.value() - lowest;
        double k = range == 0.0 ? 50.0 : ((bar.close - lowest) * 100.0) / range;
        auto d = d_sma.update(k);
        if (!d) return std::nullopt;
        out.set<0>(k);
        out.set<1>(*d);
        return k;
    }
    uint64_t warmup() const { return sat_add(k_period, d_sma.period()) - 1; }

    // Window extremes; both grow with the data, whatever the lookback.
    MonotonicWindow<GreaterKeepsNewest> highs;
    MonotonicWindow<LessKeepsNewest> lows;
    SmaState d_sma;
    uint64_t k_period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Stochastic);
