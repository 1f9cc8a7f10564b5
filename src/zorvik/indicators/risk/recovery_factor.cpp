/*
 * Uses no window: the first close, the highest close and the deepest drawdown are carried from the
 * first step onwards, so an old drawdown keeps weighing on the result.
 */
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct RecoveryFactor {
    static constexpr Facts facts{
        .computes = "Recovery factor: the return since the first close over the deepest drawdown seen since then.",
        .reads = Reads::Close,
        .first = "at the first close (none while it is 0)",
    };

    static Result<RecoveryFactor, IndicatorError> create(const Args&) { return RecoveryFactor{}; }
    std::optional<double> step(double x) {
        if (!started) {
            first = peak = x;
            started = true;
        } else {
            if (x > peak) peak = x;
            if (peak > 0.0) {
                const double dd = (peak - x) / peak;
                if (dd > max_dd) max_dd = dd;
            }
        }
        // The first close is the divisor below and is set only once.
        if (first == 0.0) return std::nullopt;
        if (max_dd == 0.0) return 0.0;
        // Closes 100, 120, 90 and 130 give 0.3 / 0.25 = 1.2.
        return (x / first - 1.0) / max_dd;
    }

    double first = 0.0;
    double peak = -INFINITY;
    double max_dd = 0.0;
    bool started = false;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RecoveryFactor);
