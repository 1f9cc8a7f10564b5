/*
 * Feeds the counts of each non-empty cross-section to McClellanStep, which holds the state between
 * steps and yields the oscillator value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct McClellanOscillator {
    static constexpr Facts facts{
        .computes = "McClellan oscillator: the fast minus the slow exponential average of the net advance ratio.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<McClellanOscillator, IndicatorError> create(const Args&) { return McClellanOscillator{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        // Returning early above keeps a missing or empty section from moving the averages towards
        // zero.
        return oscillator.update(BreadthCounts::of(*in.cross_section));
    }

    McClellanStep oscillator;
};

}  // namespace zorvik::types

ZORVIK_TYPE(McClellanOscillator);
