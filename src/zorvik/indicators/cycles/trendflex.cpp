/*
 * Wraps a FlexStep set to its Trendflex kind. The period is checked before the step is built, and
 * the step then holds the memory and answers for both the values and the warm-up length.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/flex.h"

namespace zorvik::types {

struct Trendflex {
    static constexpr Facts facts{
        .computes = "The smoothed close's lead over each value of its window, in units of its running RMS.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "values compared, smoother at period / 2; 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };

    static Result<Trendflex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // Same step type as Reflex; the kind selects the other comparison.
        return Trendflex{FlexStep(FlexStep::Kind::Trendflex, a.n(0))};
    }
    std::optional<double> step(double close) { return flex.step(close); }
    uint64_t warmup() const { return flex.warmup(); }

    FlexStep flex;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Trendflex);
