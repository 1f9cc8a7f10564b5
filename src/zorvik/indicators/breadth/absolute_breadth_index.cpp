/*
 * Counts the members of each cross-section afresh and returns the absolute net count, keeping no
 * state between steps.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct AbsoluteBreadthIndex {
    static constexpr Facts facts{
        .computes = "Absolute breadth index: the size of the difference of advancing and declining members.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<AbsoluteBreadthIndex, IndicatorError> create(const Args&) { return AbsoluteBreadthIndex{}; }
    std::optional<double> step(const StepInput& in) {
        // An empty section gives no value, so a result of 0 means that advances and declines
        // balance.
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // Direction is dropped: 30 advancing against 45 declining gives 15, as does the reverse.
        return std::fabs(c.net());
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(AbsoluteBreadthIndex);
