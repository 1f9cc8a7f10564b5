// Smoothed dominant-cycle period of the close, in bars.
#include "zorvik/factory.h"
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {

BuildResult build_hilbert_dominant_cycle(const Params&) {
    return make_indicator<CloseFedIndicator<DominantCycleStep>>(DominantCycleStep{},
                                                                DominantCycleStep::kWarmup);
}

}  // namespace zorvik

ZORVIK_REGISTER("HilbertDominantCycle", build_hilbert_dominant_cycle);
