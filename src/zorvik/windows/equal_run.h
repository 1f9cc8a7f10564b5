// How many of the newest values in a row are equal: a window of the last n
// values is flat (every value the same) exactly when the run covers n. A flat
// window is recognised this way, not by a sum or a spread that rounding may
// leave a hair away from zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zorvik {

class EqualRun {
public:
    // Values compare as numbers: -0.0 equals 0.0, NaN equals nothing. An
    // equal value leaves newest_ as it was: the two compare the same from
    // then on. The ordinary step (a new value) falls through to two stores.
    void push(double x) {
        if (x == newest_) [[unlikely]] {
            ++run_;
        } else {
            run_ = 1;
            newest_ = x;
        }
    }
    // The newest n values are all equal (n >= 1).
    bool covers(std::size_t n) const { return run_ >= n; }

private:
    double newest_ = std::numeric_limits<double>::quiet_NaN();  // equals no first value
    uint64_t run_ = 0;
};

}  // namespace zorvik
