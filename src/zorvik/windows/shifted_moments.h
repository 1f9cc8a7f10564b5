// Rolling first and second power sums of a window, taken about a shift value
// so that large levels do not cancel catastrophically in the variance.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zorvik/windows/equal_run.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// Sums of (x - K) and (x - K)^2 over the last `length` values. K is the first
// value until the first re-base; every `length` pushes (counted from
// construction, also while filling) K becomes the window mean (summed from
// 0.0) and both sums are rebuilt exactly, oldest to newest, from 0.0.
//
// The sums also re-base early, as soon as K can no longer resolve the full
// window: when the largest squared distance from K of any value taken since
// the last re-base exceeds the window's variance `limit` times over, or the
// squared distance of the window's mean from K exceeds it `offset_limit`
// times over. That is the case after a change of level (the window has moved
// far from K, or values far from K have left it and their residue swamps
// what is left); then the running sums keep too few significant digits, so
// they are rebuilt. On data without such a change the limits are not reached
// and the sums are exactly those of the periodic re-base alone.
//
// A window whose values are all equal is recognised exactly (not from the
// sums): its variance is 0.0 and its mean is the value itself.
class ShiftedMoments {
public:
    // The default limit keeps the variance within about 1e-9 relative of
    // exact arithmetic: its rounding error grows with length * distance^2.
    static double variance_limit(std::size_t length) {
        const double n = static_cast<double>(length);
        return std::max(4194304.0 / n, 4.0 * n);
    }

    explicit ShiftedMoments(std::size_t length = 1) : ShiftedMoments(length, variance_limit(length), HUGE_VAL) {}
    ShiftedMoments(std::size_t length, double limit, double offset_limit)
        : window_(length),
          length_(length),
          n_(static_cast<double>(length)),
          inv_n_(1.0 / static_cast<double>(length)),
          limit_(limit),
          offset_limit_(offset_limit),
          screen_(std::min(limit, offset_limit)) {}

    // x must be finite (callers refuse other values first). True when this
    // push re-based the sums.
    bool push(double x) {
        // The sums are read once and written once: the window's store in
        // between would otherwise make the compiler read them again.
        double shift = shift_, sum = sum_, sum_sq = sum_sq_;
        if (auto old = window_.roll(x)) {
            double d = *old - shift;
            sum = sum - d;
            sum_sq = sum_sq - d * d;
        } else if (!shift_set_) {
            shift = shift_ = x;
            shift_set_ = true;
        }
        run_.push(x);
        const double d = x - shift;
        const double d2 = d * d;
        sum = sum + d;
        sum_sq = d2 + sum_sq;
        sum_ = sum;
        sum_sq_ = sum_sq;
        peak_ = std::max(peak_, d2);  // without a branch: new peaks come at random
        if (++since_rebase_ < length_ && !unresolved(sum, sum_sq)) return false;
        rebase();
        return true;
    }

    bool full() const { return window_.full(); }
    std::size_t size() const { return window_.size(); }
    const Ring<double>& window() const { return window_; }
    bool shift_set() const { return shift_set_; }
    double shift() const { return shift_; }
    double sum() const { return sum_; }
    double sum_sq() const { return sum_sq_; }

    // A full window of one value repeated. The run counts pushes and the
    // window holds every push up to its length, so a run that covers the
    // length also says the window is full.
    bool flat() const { return run_.covers(length_); }

    // The window length as a double.
    double n() const { return n_; }

    // Mean of a full window: shift + sum / n; the value itself when flat.
    double mean() const { return flat() ? window_.back() : mean_of_sums(); }
    // The same read from the sums alone, for a caller that has already
    // dealt with a flat window.
    double mean_of_sums() const { return shift_ + sum_ / n_; }

    // Population variance of a full window: sum_sq / n - (sum / n)^2, with a
    // negative, -0.0 or NaN difference reported as +0.0; 0.0 when flat.
    double variance() const { return flat() ? 0.0 : variance_of_sums(); }
    // The same read from the sums alone (a flat window not recognised).
    double variance_of_sums() const {
        double m1 = sum_ / n_;
        double var = sum_sq_ / n_ - m1 * m1;
        return var > 0.0 ? var : 0.0;
    }

    // Sample variance of a full window of n values, before any clamping:
    // fma(n, -(m * m), sum_sq) / (n - 1) with m = sum / n (n >= 2); 0.0 when
    // flat.
    double sample_variance_unclamped() const {
        if (flat()) return 0.0;
        double m = sum_ / n_;
        return std::fma(n_, -(m * m), sum_sq_) / (n_ - 1.0);
    }

private:
    // The full window is no longer resolved by K (see above). A flat window
    // needs no sums, so it never asks for a re-base. The mean's squared
    // distance from K is at most the peak, so one comparison against the
    // smaller limit clears the ordinary step.
    bool unresolved(double sum, double sum_sq) const {
        const double m1 = sum * inv_n_;
        const double var = sum_sq * inv_n_ - m1 * m1;
        if (!(peak_ > screen_ * var)) return false;
        if (!window_.full() || flat()) return false;
        return peak_ > limit_ * var || m1 * m1 > offset_limit_ * var;
    }

    // Out of line: it runs once per `length` pushes, and inlined it would
    // crowd the registers of the ordinary push.
    [[gnu::noinline]] void rebase() {
        double total = 0.0;
        window_.for_each([&total](double v) { total += v; });
        const double shift = total / static_cast<double>(window_.size());
        double sum = 0.0, sum_sq = 0.0, peak = 0.0;
        window_.for_each([&](double v) {
            double d = v - shift;
            sum += d;
            sum_sq += d * d;
            peak = std::max(peak, d * d);
        });
        shift_ = shift;
        sum_ = sum;
        sum_sq_ = sum_sq;
        peak_ = peak;
        since_rebase_ = 0;
    }

    Ring<double> window_;
    double shift_ = 0.0;
    double sum_ = 0.0;
    double sum_sq_ = 0.0;
    double peak_ = 0.0;  // largest (x - K)^2 taken since the last re-base
    uint64_t since_rebase_ = 0;
    bool shift_set_ = false;
    std::size_t length_ = 1;
    double n_ = 1.0;
    double inv_n_ = 1.0;
    double limit_ = 1.0;
    double offset_limit_ = HUGE_VAL;
    double screen_ = 1.0;  // the smaller of the two limits
    EqualRun run_;
};

}  // namespace zorvik
