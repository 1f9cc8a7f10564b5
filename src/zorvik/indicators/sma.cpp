// Simple moving average of the close.
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/sma.h"

namespace zorvik {

BuildResult build_sma(const Params& p) { return build_close_fed<SmaState>(p); }

}  // namespace zorvik

ZORVIK_REGISTER("Sma", build_sma);
