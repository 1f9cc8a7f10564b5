/*
 * Returns a constant 0 for a cross-section with members and no value for a missing or empty one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct PercentAboveMa {
    static constexpr Facts facts{
        .computes = "Percent of members above their moving average. The cross-section carries no such flag, so "
                    "every member counts as below: 0.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<PercentAboveMa, IndicatorError> create(const Args&) { return PercentAboveMa{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // The zero numerator stands for no member being above its average. The empty check above
        // has to stay ahead of this division, because 0 over 0 is NaN.
        return 100.0 * 0.0 / static_cast<double>(c.members);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(PercentAboveMa);
