/*
 * Turns one cross-section into advancing over declining members, with no state carried to the next
 * step.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct AdvanceDeclineRatio {
    static constexpr Facts facts{
        .computes = "Advance/decline ratio: advancing over declining members (at least one).",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<AdvanceDeclineRatio, IndicatorError> create(const Args&) { return AdvanceDeclineRatio{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // The divisor counts as at least one, so 7 advancing and 0 declining members give 7
        // instead of a division by zero.
        return BreadthCounts::per(c.adv, c.dec);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdvanceDeclineRatio);
