/*
 * Wraps a FlexStep set to its Reflex kind. The step object owns the smoother, the window and the
 * running RMS, so create checks the period and builds it, and step and warmup just forward to it.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/flex.h"

namespace zorvik::types {

struct Reflex {
    static constexpr Facts facts{
        .computes = "The smoothed close's departure from the straight line through its window, in units of its "
                    "running RMS.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "values compared, smoother at period / 2; 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };

    static Result<Reflex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // The kind chosen here is what separates this indicator from Trendflex.
        return Reflex{FlexStep(FlexStep::Kind::Reflex, a.n(0))};
    }
    std::optional<double> step(double close) { return flex.step(close); }
    uint64_t warmup() const { return flex.warmup(); }

    FlexStep flex;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Reflex);
