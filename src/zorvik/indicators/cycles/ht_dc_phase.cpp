// Phase of the close's dominant cycle, in degrees.
#include "zorvik/factory.h"
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {

BuildResult build_ht_dc_phase(const Params&) {
    return make_indicator<CloseFedIndicator<DcPhaseStep>>(DcPhaseStep{}, DcPhaseStep::kWarmup);
}

}  // namespace zorvik

ZORVIK_REGISTER("HtDcPhase", build_ht_dc_phase);
