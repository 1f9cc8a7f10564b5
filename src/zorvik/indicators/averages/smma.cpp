// Smoothed moving average of the close.
#include "zorvik/factory.h"
#include "zorvik/steps/close_fed.h"
#include "zorvik/steps/smma.h"

namespace zorvik {

BuildResult build_smma(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    auto s = SmmaState::create(period);
    if (!s) return p.fail(s.error());
    return make_indicator<CloseFedIndicator<SmmaState>>(*s, static_cast<std::size_t>(period));
}

}  // namespace zorvik

ZORVIK_REGISTER("Smma", build_smma);
