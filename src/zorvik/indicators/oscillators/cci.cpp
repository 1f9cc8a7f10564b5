/*
 * Hands bars to a CciState and returns its results, either one bar at a time or as a run of
 * columns. Both ways advance the same state, so the window carries over from one to the other.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/cci.h"

namespace zorvik::types {

struct Cci {
    static constexpr Facts facts{
        .computes = "Commodity channel index: the typical price against its mean over the last `period` bars, in "
                    "units of 0.015 mean absolute deviations.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<Cci, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Cci{CciState(a.n(0))};
    }
    std::optional<double> step(const CheckedCandle& bar) { return cci.update(bar); }
    // Takes n bars from columns in one call and passes `each` on to the state, instead of going
    // through step bar by bar.
    template <class Each>
    void step_bars(const CandleColumns& c, std::size_t n, Each&& each) {
        cci.update_checked(c, n, each);
    }
    uint64_t warmup() const { return cci.period(); }

    CciState cci;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Cci);
