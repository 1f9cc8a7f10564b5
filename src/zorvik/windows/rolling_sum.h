// Running sum over a rolling window, with an exact re-sum at a fixed interval.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// Keeps the last `length` values and their running sum. Each push moves the
// sum by the entering and leaving values (x + sum while filling,
// x + (sum - old) once full); after every `resum_interval` pushes the sum is
// recomputed exactly, oldest to newest, starting from -0.0. The running sum
// itself starts at +0.0.
//
// The caller refuses non-finite values before pushing. Storage grows with the
// data up to `length`; nothing is allocated once the window is full.
class RollingSum {
public:
    RollingSum() = default;
    // length >= 1; resum_interval >= 1 (computed by the caller with its own
    // overflow checks, e.g. 16 * period for the simple average).
    RollingSum(std::size_t length, uint64_t resum_interval)
        : window_(length), resum_interval_(resum_interval) {}

    void push(double x) {
        if (auto old = window_.roll(x)) {
            sum_ = x + (sum_ - *old);
        } else {
            sum_ = x + sum_;
        }
        ++since_resum_;
        after_push();
    }

    // push(x[j]) for j in [0, n) on a full window, each(j, sum(), flat())
    // after each, with the sum and the window's moving parts held in locals
    // across the pushes (a push writes the window, which the compiler cannot
    // tell from the sum). The pushes go in stretches that end before the
    // next re-sum is due, and for a window of kLongWindow values or more
    // before its position wraps, so that within one neither is looked at;
    // the push that ends a stretch, and one whose sum is not finite, run the
    // re-sums on the members, as push() runs them.
    template <class Each>
    void push_full(const double* x, std::size_t n, Each&& each) {
        if (window_.length() >= kLongWindow) return push_stretches<true>(x, n, each);
        push_stretches<false>(x, n, each);
    }

    // Exact sum of the window, oldest to newest from -0.0; restarts the
    // interval count.
    void resum() {
        sum_ = exact_sum();
        since_resum_ = 0;
        overflowed_for_ = 0;
    }

    double sum() const { return sum_; }
    std::size_t size() const { return window_.size(); }
    std::size_t length() const { return window_.length(); }
    bool full() const { return window_.full(); }
    // The window is full and every value it holds is the same.
    bool flat() const { return window_.flat(); }
    // The sum, but exactly 0.0 when the full window holds only zeros (of
    // either sign) rather than the rounding residue of the values that left.
    double sum_or_exact_zero() const { return flat() && window_.back() == 0.0 ? 0.0 : sum_; }
    const Ring<double>& window() const { return window_.values(); }

private:
    // A shorter window wraps too often for stretches that end at each wrap
    // to pay.
    static constexpr std::size_t kLongWindow = 8;

    template <bool ToWrap, class Each>
    void push_stretches(const double* x, std::size_t n, Each& each) {
        FlatWindow::Rolling w = window_.rolling();
        double sum = sum_;
        uint64_t since = since_resum_;
        std::size_t j = 0;
        while (j < n) {
            // The pushes before the one that makes a re-sum due (or that
            // wraps the window's position).
            const uint64_t free = since + 1 >= resum_interval_ ? 0 : resum_interval_ - since - 1;
            std::size_t stretch = static_cast<std::size_t>(std::min<uint64_t>(free, n - j));
            if constexpr (ToWrap) stretch = std::min(stretch, w.before_wrap() - 1);
            const std::size_t start = j, end = j + stretch;
            for (; j < end; ++j) {
                const double v = x[j];
                if constexpr (ToWrap) {
                    sum = v + (sum - w.roll_on(v));
                } else {
                    sum = v + (sum - w.roll(v));
                }
                if (!std::isfinite(sum)) [[unlikely]]
                    break;
                each(j, sum, w.flat());
            }
            since += j - start;
            if (j == n) break;
            // The push that ends the stretch, or the one whose sum is not
            // finite (pushed already), with its re-sums, as push() runs them.
            if (j == end) {
                const double v = x[j];
                sum = v + (sum - w.roll(v));
            }
            if (++since >= resum_interval_ || !std::isfinite(sum)) [[unlikely]] {
                window_.rolled(w);
                sum_ = sum;
                since_resum_ = since;
                after_push();
                sum = sum_;
                since = since_resum_;
            }
            each(j, sum, w.flat());
            ++j;
        }
        window_.rolled(w);
        sum_ = sum;
        since_resum_ = since;
    }

    // The re-sums due after a push, its count taken.
    void after_push() {
        // A sum that is not finite stays so until it is rebuilt (the values
        // pushed are finite), so the count of its pushes since it was last
        // finite or rebuilt is 0 while it is finite.
        if (since_resum_ >= resum_interval_) {
            resum();
        } else if (!std::isfinite(sum_) && ++overflowed_for_ > window_.length()) {
            // A sum that overflowed (values near the largest double) is
            // rebuilt once the values it held then have all left, and again
            // every window length while it stays non-finite, without waiting
            // for the regular re-sum (whose schedule is left as it is).
            sum_ = exact_sum();
            overflowed_for_ = 0;
        }
    }

    double exact_sum() const {
        double s = -0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) s += window_[i];
        return s;
    }

    FlatWindow window_;
    double sum_ = 0.0;
    uint64_t since_resum_ = 0;
    uint64_t overflowed_for_ = 0;  // pushes since the sum was last finite or rebuilt
    uint64_t resum_interval_ = 1;
    ZV_PARAMS_AND_FIELDS((resum_interval_), window_, sum_, since_resum_, overflowed_for_)
};

}  // namespace zorvik
