// Exponential moving average of the close.
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/ema.h"

namespace zorvik {

BuildResult build_ema(const Params& p) { return build_close_fed<EmaState>(p); }

}  // namespace zorvik

ZORVIK_REGISTER("Ema", build_ema);
