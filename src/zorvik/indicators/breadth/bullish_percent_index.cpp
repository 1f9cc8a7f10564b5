/*
 * Returns a constant 0 for a cross-section with members and no value for a missing or empty one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct BullishPercentIndex {
    static constexpr Facts facts{
        .computes = "Bullish percent index: percent of members on a buy signal. The cross-section carries no such "
                    "flag, so every member counts as without one: 0.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<BullishPercentIndex, IndicatorError> create(const Args&) { return BullishPercentIndex{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // The numerator is fixed at zero because no buy-signal flag is available. Dividing by the
        // member count relies on the empty check above, since 0 over 0 would be NaN.
        return 100.0 * 0.0 / static_cast<double>(c.members);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(BullishPercentIndex);
