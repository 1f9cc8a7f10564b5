// Wilder-smoothed minus directional movement.
#include "zorvik/factory.h"
#include "zorvik/steps/directional.h"

namespace zorvik {

BuildResult build_minus_dm(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    // The member pointer given as template argument picks minus_dm out of the directional values
    // as the reported output.
    return make_indicator<DirectionalIndicator<&DirectionalValues::minus_dm>>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("MinusDm", build_minus_dm);
