/*
 * Chains a McClellanStep into a running sum, so both pieces of state advance together, once per
 * non-empty cross-section.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct McClellanSummationIndex {
    static constexpr Facts facts{
        .computes = "McClellan summation index: the running total of the McClellan oscillator.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<McClellanSummationIndex, IndicatorError> create(const Args&) { return McClellanSummationIndex{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        // The oscillator is updated first and its new value is part of the returned sum: values of
        // 2, 3 and -1 return 2, 5 and 4.
        summation += oscillator.update(BreadthCounts::of(*in.cross_section));
        return summation;
    }

    double summation = 0.0;
    McClellanStep oscillator;
};

}  // namespace zorvik::types

ZORVIK_TYPE(McClellanSummationIndex);
