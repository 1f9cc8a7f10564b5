/*
 * Computes a CCI from each bar and reports where the newest value lies between the extremes of the
 * last `period` CCI values. The one period sets both the CCI and the window, which begins to fill
 * only once the CCI produces values.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/cci.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct StochasticCci {
    static constexpr Facts facts{
        .computes = "Stochastic of the CCI: where the CCI stands within its range over the last `period` values, in "
                    "percent; 50.0 for a flat range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "CCI period and stochastic window, 1 to MAX_PERIOD"}},
        .first = "at bar 2 period - 1",
    };

    static Result<StochasticCci, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return StochasticCci{CciState(a.n(0)), WindowExtremes(static_cast<std::size_t>(a.n(0)))};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto c = cci.update(bar);
        if (!c) return std::nullopt;
        window.push(*c);
        if (!window.full()) return std::nullopt;
        double hi = window.highest();
        double lo = window.lowest();
        // With period 1 the window holds one value, hi equals lo and the answer is 50.0.
        if (hi - lo == 0.0) return 50.0;
        // A CCI of 50 between -100 and 100 gives 75.
        return ((*c - lo) / (hi - lo)) * 100.0;
    }
    // Period 20 yields its first CCI at bar 20 and fills the window at bar 39.
    uint64_t warmup() const { return 2 * cci.period() - 1; }

    CciState cci;
    WindowExtremes window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StochasticCci);
