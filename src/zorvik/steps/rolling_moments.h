// Rolling moments of the last `length` values: the shifted running power
// sums and the statistics read from them (mean, population and sample
// variance, skewness, excess kurtosis).
//
// One implementation for every type that keeps rolling moments of one
// series: the moment statistics (StdDev, Variance, ZScore,
// CoefficientOfVariation, Skewness, Kurtosis), the return-based volatility
// estimators, and the risk and pair measures that need a rolling mean and
// standard deviation. Build on this; do not keep a second copy of the sums.
//
// The first and second sums are those of ShiftedMoments (taken about a
// shift K: the first value, then the window mean at each re-base, every
// `length` pushes counted from the first, also while filling, and early
// when a change of level leaves K unable to resolve the window). With
// `higher` set, the third and fourth power sums about the same K are kept
// beside them and rebuilt at the same re-bases; their cancellation grows
// with the square of the mean's distance from K, so they also ask for the
// early re-base when that distance is large against the window's spread. A
// flat window (one value repeated) has variance 0.0 and its value as mean,
// exactly.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik {

class RollingMoments {
public:
    explicit RollingMoments(std::size_t length = 1, bool higher = false)
        : base_(length, ShiftedMoments::variance_limit(length), higher ? offset_limit(length) : HUGE_VAL),
          n_(static_cast<double>(length)),
          higher_(higher) {}

    // The early re-base limit of the third and fourth sums on the distance
    // of the window's mean from the shift: about 1e-9 relative in the
    // kurtosis, whose cancellation grows with length * (distance^2 / var)^2.
    static double offset_limit(std::size_t length) { return 2048.0 / std::sqrt(static_cast<double>(length)); }

    // Takes x (finite: callers refuse other values first). A full window
    // first gives up its oldest value.
    void push(double x) {
        if (higher_ && base_.full()) {
            double d = base_.window().front() - base_.shift();
            double d2 = d * d;
            sum_cube_ = sum_cube_ - d * d2;
            sum_quad_ = sum_quad_ - d2 * d2;
        }
        if (base_.push(x)) {
            if (higher_) rebuild_higher();
            return;
        }
        if (higher_) {
            double d = x - base_.shift();
            double d2 = d * d;
            sum_cube_ = sum_cube_ + d * d2;
            sum_quad_ = sum_quad_ + d2 * d2;
        }
    }

    // push(x[j]) for j in [0, n) on a full window kept without the third
    // and fourth sums, each(j, shift(), sum(), sum_sq(), flat()) after each
    // (ShiftedMoments::push_full).
    template <class Each>
    void push_full(const double* x, std::size_t n, Each&& each) {
        assert(!higher_);
        base_.push_full(x, n, each);
    }
    bool higher() const { return higher_; }

    bool full() const { return base_.full(); }
    bool flat() const { return base_.flat(); }
    std::size_t size() const { return base_.size(); }
    const Ring<double>& window() const { return base_.window(); }
    double shift() const { return base_.shift(); }
    double sum() const { return base_.sum(); }
    double sum_sq() const { return base_.sum_sq(); }

    // The statistics below read a full window; n is the window length.

    // Mean of the deviations from the shift: sum / n.
    double m1() const { return base_.sum() / n_; }
    // shift + sum / n; the value itself for a flat window.
    double mean() const { return base_.mean(); }
    // The mean and variance read from the sums, or nothing for a flat
    // window: for a caller that treats the flat window once for all its
    // readings.
    std::optional<ShiftedMoments::NotFlat> if_not_flat() const { return base_.if_not_flat(); }

    // Population variance: sum_sq / n - m1^2, a negative, -0.0 or NaN
    // difference reported as +0.0; 0.0 for a flat window.
    double variance() const { return base_.variance(); }

    // Sample variance (divisor n - 1): fma(n, -m1^2, sum_sq) / (n - 1),
    // floored at +0.0 (a NaN gives 0.0); 0.0 for a flat window. Needs n >= 2.
    double sample_variance() const {
        double v = base_.sample_variance_unclamped();
        return v > 0.0 ? v : 0.0;
    }
    double sample_stddev() const { return std::sqrt(sample_variance()); }

    // Population skewness (m3 - 3 m1 m2 + 2 m1^3) / (var sqrt(var)); 0.0
    // for a zero variance. Needs `higher`.
    double skewness() const {
        double var = variance();
        if (var == 0.0) return 0.0;
        double a = m1();
        double m2 = base_.sum_sq() / n_;
        double m3 = sum_cube_ / n_;
        double num = (m3 - 3.0 * a * m2) + 2.0 * a * a * a;
        return num / (var * std::sqrt(var));
    }

    // Excess kurtosis (m4 - 4 m1 m3 + 6 m1^2 m2 - 3 m1^4) / var^2 - 3; 0.0
    // for a zero variance. Needs `higher`.
    double excess_kurtosis() const {
        double var = variance();
        if (var == 0.0) return 0.0;
        double a = m1();
        double a2 = a * a;
        double m2 = base_.sum_sq() / n_;
        double m3 = sum_cube_ / n_;
        double m4 = sum_quad_ / n_;
        double num = ((m4 - 4.0 * a * m3) + 6.0 * a2 * m2) - 3.0 * (a2 * a2);
        return num / (var * var) - 3.0;
    }

private:
    // After a re-base of the first two sums: the third and fourth rebuilt
    // about the new shift, oldest to newest from 0.0.
    // Out of line, as the re-base it follows.
    [[gnu::noinline]] void rebuild_higher() {
        const double k = base_.shift();
        double cube = 0.0, quad = 0.0;
        base_.window().for_each([&](double v) {
            double d = v - k;
            double d2 = d * d;
            cube += d * d2;
            quad += d2 * d2;
        });
        sum_cube_ = cube;
        sum_quad_ = quad;
    }

    ShiftedMoments base_;
    double sum_cube_ = 0.0;
    double sum_quad_ = 0.0;
    double n_ = 1.0;
    bool higher_ = false;
    ZV_FIELDS(base_, sum_cube_, sum_quad_, n_, higher_)
};

}  // namespace zorvik
