// Zero-lag exponential moving average of the close.
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/zlema.h"

namespace zorvik {

BuildResult build_zlema(const Params& p) { return build_close_fed<ZlemaState>(p); }

}  // namespace zorvik

ZORVIK_REGISTER("Zlema", build_zlema);
