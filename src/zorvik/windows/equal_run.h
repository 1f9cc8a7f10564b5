// How many of the newest values in a row are equal: a window of the last n
// values is flat (every value the same) exactly when the run covers n. A flat
// window is recognised this way, not by a sum or a spread that rounding may
// leave a hair away from zero.
//
// The count moves without a branch: on tick and minute data prices repeat
// about as often as they move, so a branch on "same as the last" would be
// taken at random.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "zorvik/kit/fields.h"
#include "zorvik/math/lanes.h"

namespace zorvik {

// V is double (one series) or a lanes type (two series side by side, each
// with its own run, see math/lanes.h). Values compare as numbers: -0.0
// equals 0.0, NaN equals nothing.
template <class V>
class BasicEqualRun {
    static constexpr bool kScalar = sizeof(V) == sizeof(double);

public:
    // run + 1 where x repeats the newest value, else 1.
    void push(V x) {
        if constexpr (kScalar) {
            run_ = (run_ & equal_mask(x, newest_)) + 1;
        } else {
            run_ = keep_where(run_, x == newest_) + one_.v;
        }
        newest_ = x;
    }

    // The newest n values are all equal (n >= 1): a bool for one series; for
    // lanes, a mask of the lanes where they are (n given in each lane).
    bool covers(std::size_t n) const requires kScalar { return run_ >= n; }
    auto covers(V n) const requires(!kScalar) { return run_ >= n; }

    V newest() const { return newest_; }

private:
    // For lanes the run is counted in doubles, lane by lane (whole numbers,
    // exact far beyond any period), so that it moves in the same registers
    // as the values; 1.0 in each lane is kept here, read rather than built
    // by each push.
    struct LaneOne {
        V v = both<V>(1.0);
    };
    struct NoOne {};
    using Count = std::conditional_t<kScalar, uint64_t, V>;

    static V nan() {
        constexpr double q = std::numeric_limits<double>::quiet_NaN();
        if constexpr (kScalar) {
            return q;
        } else {
            return lanes<V>(q, q);
        }
    }

    V newest_ = nan();  // equals no first value
    Count run_{};
    [[no_unique_address]] std::conditional_t<kScalar, NoOne, LaneOne> one_{};
    ZV_FIELDS(newest_, run_, one_)
};

using EqualRun = BasicEqualRun<double>;

}  // namespace zorvik
