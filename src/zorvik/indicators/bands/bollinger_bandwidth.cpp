// Bollinger bandwidth: (upper - lower) / middle, 0.0 for a zero middle band.
#include "zorvik/steps/bollinger.h"

namespace zorvik {
namespace {

double bandwidth(const BollingerBands4& b, double) {
    if (b.middle == 0.0) return 0.0;
    return (b.upper - b.lower) / b.middle;
}

}  // namespace

BuildResult build_bollinger_bandwidth(const Params& p) { return build_bollinger_value<&bandwidth>(p); }

}  // namespace zorvik

ZORVIK_REGISTER("BollingerBandwidth", build_bollinger_bandwidth);
