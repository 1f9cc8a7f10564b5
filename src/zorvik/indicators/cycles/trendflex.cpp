// "Trendflex": the smoothed close's lead over each value of its window, in
// units of its running RMS.
#include "zorvik/steps/flex.h"

namespace zorvik {

BuildResult build_trendflex(const Params& p) { return build_flex_indicator(p, FlexStep::Kind::Trendflex); }

}  // namespace zorvik

ZORVIK_REGISTER("Trendflex", build_trendflex);
