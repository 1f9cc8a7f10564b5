/*
 * Feeds closes to a DominantCycleStep and passes its result through unchanged; the step holds the
 * state between closes and also supplies the warm-up length, so the two cannot drift apart.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik::types {

struct HilbertDominantCycle {
    static constexpr Facts facts{
        .computes = "Smoothed dominant-cycle period of the close, in bars.",
        .reads = Reads::Close,
        .first = "at the 50th close",
    };

    static Result<HilbertDominantCycle, IndicatorError> create(const Args&) { return HilbertDominantCycle{}; }
    std::optional<double> step(double close) { return cycle.update(close); }
    uint64_t warmup() const { return DominantCycleStep::kWarmup; }

    DominantCycleStep cycle;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HilbertDominantCycle);
