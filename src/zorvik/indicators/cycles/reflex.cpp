// "Reflex": the smoothed close's departure from the straight line through
// its window, in units of its running RMS.
#include "zorvik/steps/flex.h"

namespace zorvik {

BuildResult build_reflex(const Params& p) { return build_flex_indicator(p, FlexStep::Kind::Reflex); }

}  // namespace zorvik

ZORVIK_REGISTER("Reflex", build_reflex);
