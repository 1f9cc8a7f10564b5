// Minus directional indicator: smoothed minus movement over smoothed true range.
#include "zorvik/factory.h"
#include "zorvik/steps/directional.h"

namespace zorvik {

BuildResult build_minus_di(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<DirectionalIndicator<&DirectionalValues::minus_di>>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("MinusDi", build_minus_di);
