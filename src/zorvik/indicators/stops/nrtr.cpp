/*
 * Trails the extreme close of the running trend by a fixed fraction and reverses when a close
 * crosses that level. The state is just direction and extreme: the stop is recomputed from them on
 * each bar, and a reversal restarts extreme at the crossing close. The first bar starts long,
 * whatever follows.
 */
#include <algorithm>
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/ratchet_stop.h"

namespace zorvik::types {

struct Nrtr {
    static constexpr Facts facts{
        .computes = "Nick Rypock trailing reverse: a percentage behind the most extreme close of the trend, "
                    "flipping when a close crosses it.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Float, "percentage", "stop distance in percent of the extreme close, in (0, 100)"}},
        .outputs = {"value", "direction"},
        .first = "at the first valid bar",
    };

    static Result<Nrtr, IndicatorError> create(const Args& a) {
        double p = a.f(0);
        if (!std::isfinite(p) || !(p > 0.0) || !(p < 100.0))
            return Err<IndicatorError>{invalid_parameter("NRTR percentage must be in (0, 100)")};
        return Nrtr{p};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        const double k = percentage / 100.0;
        const double x = b.close;
        double value;
        // Direction 0.0 marks the state before the first bar.
        if (direction == 0.0) {
            direction = 1.0;
            extreme = x;
            value = (1.0 - k) * x;
        } else if (direction > 0.0) {
            // With 10 percent, closes 100 and 120 give stops 90 and 108. A close of 105 is below
            // 108, so the side turns short with extreme 105 and stop 115.5.
            extreme = std::max(extreme, x);
            value = (1.0 - k) * extreme;
            // Strict, so a close exactly on the stop keeps the trend.
            if (x < value) {
                direction = -1.0;
                extreme = x;
                value = (k + 1.0) * x;
            }
        } else {
            extreme = std::min(extreme, x);
            value = (k + 1.0) * extreme;
            if (x > value) {
                direction = 1.0;
                extreme = x;
                value = (1.0 - k) * x;
            }
        }
        return publish_stop(out, value, direction);
    }

    double percentage;
    double direction = 0.0;
    double extreme = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Nrtr);
