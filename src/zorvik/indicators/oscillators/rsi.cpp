// Relative strength index of the close over Wilder averages.
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/rsi.h"

namespace zorvik {

BuildResult build_rsi(const Params& p) { return build_close_fed<RsiState>(p); }

}  // namespace zorvik

ZORVIK_REGISTER("Rsi", build_rsi);
