// A rolling window with a sorted copy of its values beside it, for order
// statistics (quantiles, medians, deviations) without a sort per step.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/windows/growth.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// Key of the IEEE-754 total order: compared as signed integers, every
// negative value sorts before -0.0, -0.0 before +0.0, +0.0 before every
// positive value; only bit-identical values tie.
inline int64_t total_order_key(double x) {
    int64_t b = std::bit_cast<int64_t>(x);
    return b ^ static_cast<int64_t>(static_cast<uint64_t>(b >> 63) >> 1);
}

// lo + frac * (hi - lo) for lo <= hi and frac in [0, 1]. When the difference
// overflows (values of opposite sign near the largest double) the weighted
// form is used instead, which stays finite.
inline double interpolate_between(double lo, double hi, double frac) {
    double diff = hi - lo;
    if (std::isfinite(diff)) return lo + frac * diff;
    return lo * (1.0 - frac) + hi * frac;
}

// q * (n - 1), kept within [0, n - 1] so the rank conversions are safe.
inline double quantile_position(double q, std::size_t n) {
    double top = static_cast<double>(n - 1);
    double pos = q * top;
    if (!(pos >= 0.0)) return 0.0;
    return pos > top ? top : pos;
}

// Quantile q of ascending values: linear interpolation between closest ranks
// at position q * (n - 1), q in [0, 1]; needs at least one value.
// The same over n ascending values read by rank: at(k) is the k-th smallest.
template <class At>
double quantile_by_rank(std::size_t n, double q, At&& at) {
    if (n == 1) return at(std::size_t{0});
    double pos = quantile_position(q, n);
    double fl = std::floor(pos);
    std::size_t lo = static_cast<std::size_t>(fl);
    if (lo >= n - 1) return at(n - 1);
    return interpolate_between(at(lo), at(lo + 1), pos - fl);
}
inline double sorted_quantile(std::span<const double> sorted, double q) {
    return quantile_by_rank(sorted.size(), q, [sorted](std::size_t k) { return sorted[k]; });
}

// The last `length` values in arrival order and the same values in ascending
// total order. Both grow with the data up to `length`, one push ahead (see
// growth.h); once full, a push evicts the oldest value and moves only the
// entries between the leaving and the entering value's places.
class SortedWindow {
public:
    explicit SortedWindow(std::size_t length = 1) : window_(length) {
        sorted_.reserve(std::min(kFirstCapacity, length));
    }
    // A copy keeps the spare room of the sorted values, as the ring's does.
    SortedWindow(const SortedWindow& other) : window_(other.window_), debt_(other.debt_) {
        sorted_.reserve(other.sorted_.capacity());
        sorted_.assign(other.sorted_.begin(), other.sorted_.end());
    }
    SortedWindow(SortedWindow&&) noexcept = default;
    // An assignment reuses the storage it has (a state copied into again and
    // again allocates only while its room is smaller than the other's).
    SortedWindow& operator=(const SortedWindow& other) {
        if (this == &other) return *this;
        sorted_.reserve(other.sorted_.capacity());
        window_ = other.window_;
        sorted_.assign(other.sorted_.begin(), other.sorted_.end());
        debt_ = other.debt_;
        return *this;
    }
    SortedWindow& operator=(SortedWindow&&) noexcept = default;

    // x must be finite (callers refuse other values before pushing).
    void push(double x) {
        if (window_.full()) {
            double old = *window_.push(x);
            replace(old, x);
            return;
        }
        if (sorted_.size() == sorted_.capacity()) grow();  // only when growing ahead failed
        window_.push(x);
        sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(lower_bound(x)), x);
        if (sorted_.size() == sorted_.capacity() && sorted_.size() < window_.length())
            debt_.grow_ahead([this] { grow(); });
    }

    bool full() const { return window_.full(); }
    std::size_t size() const { return window_.size(); }      // values held
    std::size_t length() const { return window_.length(); }  // window length
    std::span<const double> sorted() const { return sorted_; }
    const Ring<double>& window() const { return window_; }

    // Linear interpolation between closest ranks at position q * (n - 1),
    // q in [0, 1]; needs at least one value.
    double quantile(double q) const { return sorted_quantile(sorted_, q); }

    // The same quantile, except that a whole position returns that entry
    // itself (so a -0.0 entry stays -0.0).
    double quantile_exact_rank(double q) const {
        std::size_t n = sorted_.size();
        double pos = quantile_position(q, n);
        std::size_t lo = static_cast<std::size_t>(std::floor(pos));
        std::size_t hi = std::min(static_cast<std::size_t>(std::ceil(pos)), n - 1);
        if (lo >= hi) return sorted_[hi];
        return interpolate_between(sorted_[lo], sorted_[hi], pos - static_cast<double>(lo));
    }

    // Middle entry for an odd count, the overflow-safe midpoint of the two
    // middle entries for an even one; needs at least one value.
    double median() const {
        std::size_t n = sorted_.size();
        std::size_t m = n / 2;
        if (n % 2 == 1) return sorted_[m];
        return overflow_safe_midpoint(sorted_[m - 1], sorted_[m]);
    }

private:
    // Number of stored values whose key is below key(x): the place of the
    // first entry equal to x, or where x goes before any equal entries.
    std::size_t lower_bound(double x) const {
        int64_t k = total_order_key(x);
        auto it = std::partition_point(sorted_.begin(), sorted_.end(),
                                       [k](double v) { return total_order_key(v) < k; });
        return static_cast<std::size_t>(it - sorted_.begin());
    }

    // Removes one copy of `old` (the leftmost) and inserts x before any
    // entries equal to it, moving only the block between the two places.
    void replace(double old, double x) {
        std::size_t p = lower_bound(old);
        std::size_t q = lower_bound(x);
        if (q > p) --q;  // the place of x once `old` is gone
        double* s = sorted_.data();
        if (q < p) {
            std::memmove(s + q + 1, s + q, (p - q) * sizeof(double));
        } else if (q > p) {
            std::memmove(s + p, s + p + 1, (q - p) * sizeof(double));
        }
        s[q] = x;
    }

    static constexpr std::size_t kFirstCapacity = 8;

    void grow() {
        std::size_t cap = std::max(kFirstCapacity, sorted_.capacity() * 2);
        sorted_.reserve(std::min(cap, window_.length()));
        debt_.settle();
    }

    Ring<double> window_;
    std::vector<double> sorted_;
    GrowthDebt debt_;

public:
    // The sorted values are the window's: restored by sorting it, with the
    // room the window's growth gives them.
    template <class V>
    void zv_fields(V& v) {
        v(window_);
        if constexpr (V::loading) {
            std::vector<double> sorted;
            sorted.reserve(fields::grown_capacity(sorted_.capacity(), window_.size(), window_.length()));
            window_.for_each([&](double x) { sorted.push_back(x); });
            std::sort(sorted.begin(), sorted.end(),
                      [](double a, double b) { return total_order_key(a) < total_order_key(b); });
            sorted_.swap(sorted);
        }
    }
};

}  // namespace zorvik
