// Plus directional indicator: smoothed plus movement over smoothed true range.
#include "zorvik/factory.h"
#include "zorvik/steps/directional.h"

namespace zorvik {

BuildResult build_plus_di(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<DirectionalIndicator<&DirectionalValues::plus_di>>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("PlusDi", build_plus_di);
