/*
 * Reports the net advance of the current cross-section by itself, without the running total that
 * AdvanceDecline keeps.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct TickIndex {
    static constexpr Facts facts{
        .computes = "Tick index: advancing minus declining members.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<TickIndex, IndicatorError> create(const Args&) { return TickIndex{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // With 12 advancing and 20 declining members this is -8, whatever earlier sections held.
        return c.net();
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TickIndex);
