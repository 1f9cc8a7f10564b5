// Percent B: where the close lies between the lower and upper band, 0.5 for
// bands of zero width.
#include "zorvik/steps/bollinger.h"

namespace zorvik {
namespace {

double percent_b(const BollingerBands4& b, double close) {
    double spread = b.upper - b.lower;
    if (spread == 0.0) return 0.5;
    return (close - b.lower) / spread;
}

}  // namespace

BuildResult build_percent_b(const Params& p) { return build_bollinger_value<&percent_b>(p); }

}  // namespace zorvik

ZORVIK_REGISTER("PercentB", build_percent_b);
