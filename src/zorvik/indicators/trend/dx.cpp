// Directional movement index.
#include "zorvik/factory.h"
#include "zorvik/steps/directional.h"

namespace zorvik {

BuildResult build_dx(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<DirectionalIndicator<&DirectionalValues::dx>>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("Dx", build_dx);
