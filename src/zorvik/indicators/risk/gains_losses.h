// Gains and losses of a window of returns: counts and sums of the positive
// returns and of the magnitudes of the negative ones (zero is neither).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct GainsLosses {
    uint64_t gains = 0;
    uint64_t losses = 0;
    double gain_sum = 0.0;
    double loss_sum = 0.0;

    static GainsLosses of(const Ring<double>& w) {
        GainsLosses g;
        for (std::size_t i = 0; i < w.size(); ++i) {
            const double r = w[i];
            if (r > 0.0) {
                ++g.gains;
                g.gain_sum += r;
            } else if (r < 0.0) {
                ++g.losses;
                g.loss_sum += -r;
            }
        }
        return g;
    }
    double average_gain() const { return gains == 0 ? 0.0 : gain_sum / static_cast<double>(gains); }
    double average_loss() const { return loss_sum / static_cast<double>(losses); }
};

}  // namespace zorvik::types
