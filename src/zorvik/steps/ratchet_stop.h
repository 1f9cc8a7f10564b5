// A two-sided stop that ratchets in the trend's favour and flips to the other
// side when the close crosses it.
#pragma once

#include <algorithm>

namespace zorvik {

struct RatchetingStop {
    double direction = 0.0;  // 0.0 before the first value, then +1.0 long, -1.0 short
    double stop = 0.0;

    // long_level and short_level are where a long and a short stop would
    // stand on this bar. The first value is a long stop; a long stop only
    // rises and a short one only falls, until the close crosses it
    // (strictly), which turns the side and restarts from the other level.
    double step(double close, double long_level, double short_level) {
        if (direction == 0.0) {
            direction = 1.0;
            stop = long_level;
        } else if (direction > 0.0) {
            stop = std::max(stop, long_level);
            if (close < stop) {
                direction = -1.0;
                stop = short_level;
            }
        } else {
            stop = std::min(stop, short_level);
            if (close > stop) {
                direction = 1.0;
                stop = long_level;
            }
        }
        return stop;
    }
};

// Writes the stop and its direction into the outputs "value" and
// "direction" (declared in that order) and returns the stop.
template <class Out>
double publish_stop(Out& out, double stop, double direction) {
    out.template set<0>(stop);
    out.template set<1>(direction);
    return stop;
}

}  // namespace zorvik
