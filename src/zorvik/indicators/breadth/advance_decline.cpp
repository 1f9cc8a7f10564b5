/*
 * Keeps a running total of the net advance across cross-sections and returns it after adding the
 * current one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct AdvanceDecline {
    static constexpr Facts facts{
        .computes = "Advance/decline line: the running total of advancing minus declining members.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<AdvanceDecline, IndicatorError> create(const Args&) { return AdvanceDecline{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // The total changes after the empty check, so a missing or empty section leaves it as it
        // was; nets of 5 then -2 return 5 then 3.
        line += c.net();
        return line;
    }

    double line = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdvanceDecline);
