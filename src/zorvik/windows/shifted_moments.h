// Rolling first and second power sums of a window, taken about a shift value
// so that large levels do not cancel catastrophically in the variance.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zorvik/windows/ring.h"

namespace zorvik {

// Sums of (x - K) and (x - K)^2 over the last `length` values. K is the first
// value until the first re-base; every `length` pushes (counted from
// construction, also while filling) K becomes the window mean (summed from
// 0.0) and both sums are rebuilt exactly, oldest to newest, from 0.0.
class ShiftedMoments {
public:
    explicit ShiftedMoments(std::size_t length = 1) : window_(length), length_(length) {}

    // x must be finite (callers refuse other values first). True when this
    // push re-based the sums.
    bool push(double x) {
        if (auto old = window_.push(x)) {
            double d = *old - shift_;
            sum_ = sum_ - d;
            sum_sq_ = sum_sq_ - d * d;
        }
        if (!shift_set_) {
            shift_ = x;
            shift_set_ = true;
        }
        double d = x - shift_;
        sum_ = sum_ + d;
        sum_sq_ = d * d + sum_sq_;
        if (++since_rebase_ < length_) return false;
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

    // Population variance of a full window: sum_sq / n - (sum / n)^2, with a
    // negative, -0.0 or NaN difference reported as +0.0.
    double variance() const {
        double n = static_cast<double>(length_);
        double m1 = sum_ / n;
        double var = sum_sq_ / n - m1 * m1;
        return var > 0.0 ? var : 0.0;
    }

    // Sample variance of a full window of n values, before any clamping:
    // fma(n, -(m * m), sum_sq) / (n - 1) with m = sum / n (n >= 2).
    double sample_variance_unclamped() const {
        double n = static_cast<double>(length_);
        double m = sum_ / n;
        return std::fma(n, -(m * m), sum_sq_) / (n - 1.0);
    }

private:
    void rebase() {
        double total = 0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) total += window_[i];
        shift_ = total / static_cast<double>(window_.size());
        sum_ = 0.0;
        sum_sq_ = 0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) {
            double d = window_[i] - shift_;
            sum_ += d;
            sum_sq_ += d * d;
        }
        since_rebase_ = 0;
    }

    Ring<double> window_;
    double shift_ = 0.0;
    double sum_ = 0.0;
    double sum_sq_ = 0.0;
    uint64_t since_rebase_ = 0;
    bool shift_set_ = false;
    std::size_t length_ = 1;
};

}  // namespace zorvik
