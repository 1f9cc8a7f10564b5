// Wilder-smoothed plus directional movement.
#include "zorvik/factory.h"
#include "zorvik/steps/directional.h"

namespace zorvik {

BuildResult build_plus_dm(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<DirectionalIndicator<&DirectionalValues::plus_dm>>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("PlusDm", build_plus_dm);
