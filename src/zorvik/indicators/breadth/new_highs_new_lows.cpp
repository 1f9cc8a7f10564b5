/*
 * Subtracts new lows from new highs within one cross-section and keeps no state.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct NewHighsNewLows {
    static constexpr Facts facts{
        .computes = "New highs minus new lows among the members.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<NewHighsNewLows, IndicatorError> create(const Args&) { return NewHighsNewLows{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // Both counts become signed before the subtraction, so 3 highs and 5 lows give -2 instead
        // of wrapping round as an unsigned difference would.
        return static_cast<double>(static_cast<int64_t>(c.highs) - static_cast<int64_t>(c.lows));
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(NewHighsNewLows);
