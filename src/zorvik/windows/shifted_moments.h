// Rolling first and second power sums of a window, taken about a shift value
// so that large levels do not cancel catastrophically in the variance.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/math/lanes.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// The pieces of the shifted sums shared by the one-series moments below and
// the pair moments (steps/pair_moments.h): V is double, or lanes holding the
// two sides of a pair (math/lanes.h).

// The spread read from running sums of deviations from a shift, with 1 / n
// given: the mean deviation m1 = sum / n and the population variance
// sum_sq / n - m1^2 (not clamped: rounding may leave it below zero).
template <class V>
struct SumsSpread {
    V m1;
    V var;
    static SumsSpread of(V sum, V sum_sq, V inv_n) {
        const V m1 = sum * inv_n;
        return {m1, sum_sq * inv_n - m1 * m1};
    }
};

// Sums of a full window of n values rebuilt about its mean: the shift K is
// the window's sum (oldest to newest from 0.0) over n; the sums of (x - K)
// and (x - K)^2 are taken oldest to newest from 0.0, and the peak is the
// largest (x - K)^2. `value` maps a stored value to V; `each(d)` sees every
// deviation x - K in the same order, for sums kept beside these.
template <class V>
struct RebasedSums {
    V shift;
    V sum;
    V sum_sq;
    V peak;

    template <class Window, class Value, class Each>
    static RebasedSums about_mean(const Window& window, V n, Value&& value, Each&& each) {
        V total{};
        window.for_each([&](const auto& x) { total += value(x); });
        return about_total(window, total, n, value, each);
    }
    // The same with the window's sum (oldest to newest from 0.0) given.
    template <class Window, class Value, class Each>
    static RebasedSums about_total(const Window& window, V total, V n, Value&& value, Each&& each) {
        const V shift = total / n;
        V sum{}, sum_sq{}, peak{};
        window.for_each([&](const auto& x) {
            const V d = value(x) - shift, d2 = d * d;
            sum += d;
            sum_sq += d2;
            peak = lane_max(peak, d2);
            each(d);
        });
        return {shift, sum, sum_sq, peak};
    }
};

// Values side by side in memory, walked as a window is (for_each, oldest
// first).
struct ValuesInRow {
    const double* values;
    std::size_t size;
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < size; ++i) f(values[i]);
    }
};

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
    // The moments read from the sums alone, which is right only for a full
    // window that is not flat: made only by if_not_flat(), which tests that.
    // It holds the sums as they were when made.
    class NotFlat {
    public:
        // shift + sum / n.
        double mean() const { return shift_ + sum_ / n_; }
        // sum_sq / n - (sum / n)^2, a negative, -0.0 or NaN difference
        // reported as +0.0.
        double variance() const {
            double m1 = sum_ / n_;
            double var = sum_sq_ / n_ - m1 * m1;
            return var > 0.0 ? var : 0.0;
        }
        double shift() const { return shift_; }
        double sum() const { return sum_; }
        double sum_sq() const { return sum_sq_; }

    private:
        friend class ShiftedMoments;
        NotFlat(double shift, double sum, double sum_sq, double n) : shift_(shift), sum_(sum), sum_sq_(sum_sq), n_(n) {}
        double shift_, sum_, sum_sq_, n_;
    };

    // The default limit keeps the variance within about 1e-9 relative of
    // exact arithmetic: its rounding error grows with length * distance^2.
    static double variance_limit(std::size_t length) {
        const double n = static_cast<double>(length);
        return std::max(4194304.0 / n, 4.0 * n);
    }

    explicit ShiftedMoments(std::size_t length = 1) : ShiftedMoments(length, variance_limit(length), HUGE_VAL) {}
    ShiftedMoments(std::size_t length, double limit, double offset_limit)
        : window_(length),
          until_rebase_(length),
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
        const double d = x - shift;
        const double d2 = d * d;
        sum = sum + d;
        sum_sq = d2 + sum_sq;
        sum_ = sum;
        sum_sq_ = sum_sq;
        peak_ = std::max(peak_, d2);  // without a branch: new peaks come at random
        if (--until_rebase_ != 0 && !unresolved(sum, sum_sq)) return false;
        rebase();
        return true;
    }

    // push(x[j]) for j in [0, n) on a full window, each(j, shift(), sum(),
    // sum_sq(), flat()) after each, with the sums and the window's moving parts held
    // in locals across the pushes. A push that may re-base runs the test and
    // the re-base on the members, as push() runs them.
    //
    // Once a re-base has run within the pushes, the values pushed since are
    // summed as they come (from 0.0, in the order the re-base sums the
    // window): the periodic re-base that follows, whose window is those
    // values, takes that sum rather than summing the window once more.
    template <class Each>
    void push_full(const double* x, std::size_t n, Each&& each) {
        FlatWindow::Rolling w = window_.rolling();
        double shift = shift_, sum = sum_, sum_sq = sum_sq_, peak = peak_;
        uint64_t until = until_rebase_;
        double since = 0.0;  // the sum of the values pushed since a re-base here
        bool counted = false;
        for (std::size_t j = 0; j < n; ++j) {
            const double v = x[j];
            since += v;
            const double od = w.roll(v) - shift;
            sum = sum - od;
            sum_sq = sum_sq - od * od;
            const double d = v - shift;
            const double d2 = d * d;
            sum = sum + d;
            sum_sq = d2 + sum_sq;
            peak = std::max(peak, d2);
            if (--until == 0 || peak > screen_ * SumsSpread<double>::of(sum, sum_sq, inv_n_).var) [[unlikely]] {
                window_.rolled(w);
                sum_ = sum;
                sum_sq_ = sum_sq;
                peak_ = peak;
                until_rebase_ = until;
                if (until == 0 && counted) {
                    rebase_about(since, x + j + 1 - length_);
                    since = 0.0;
                } else if (until == 0 || unresolved(sum, sum_sq)) {
                    rebase();
                    since = 0.0;
                    counted = true;
                }
                shift = shift_;
                sum = sum_;
                sum_sq = sum_sq_;
                peak = peak_;
                until = until_rebase_;
            }
            each(j, shift, sum, sum_sq, w.flat());
        }
        window_.rolled(w);
        sum_ = sum;
        sum_sq_ = sum_sq;
        peak_ = peak;
        until_rebase_ = until;
    }

    bool full() const { return window_.full(); }
    std::size_t size() const { return window_.size(); }
    const Ring<double>& window() const { return window_.values(); }
    bool shift_set() const { return shift_set_; }
    double shift() const { return shift_; }
    double sum() const { return sum_; }
    double sum_sq() const { return sum_sq_; }

    // A full window of one value repeated.
    bool flat() const { return window_.flat(); }
    // The sums' reading of a full window, or nothing when it is flat.
    std::optional<NotFlat> if_not_flat() const {
        if (flat()) return std::nullopt;
        return sums();
    }

    // The window length as a double.
    double n() const { return n_; }

    // Mean of a full window: shift + sum / n; the value itself when flat.
    double mean() const { return flat() ? window_.back() : sums().mean(); }

    // Population variance of a full window: sum_sq / n - (sum / n)^2, with a
    // negative, -0.0 or NaN difference reported as +0.0; 0.0 when flat.
    double variance() const { return flat() ? 0.0 : sums().variance(); }

    // Sample variance of a full window of n values, before any clamping:
    // fma(n, -(m * m), sum_sq) / (n - 1) with m = sum / n (n >= 2); 0.0 when
    // flat.
    double sample_variance_unclamped() const {
        if (flat()) return 0.0;
        double m = sum_ / n_;
        return std::fma(n_, -(m * m), sum_sq_) / (n_ - 1.0);
    }

private:
    NotFlat sums() const { return NotFlat(shift_, sum_, sum_sq_, n_); }

    // The full window is no longer resolved by K (see above). A flat window
    // needs no sums, so it never asks for a re-base. The mean's squared
    // distance from K is at most the peak, so one comparison against the
    // smaller limit clears the ordinary step.
    bool unresolved(double sum, double sum_sq) const {
        const auto [m1, var] = SumsSpread<double>::of(sum, sum_sq, inv_n_);
        if (!(peak_ > screen_ * var)) return false;
        if (!window_.full() || flat()) return false;
        return peak_ > limit_ * var || m1 * m1 > offset_limit_ * var;
    }

    // Out of line: it runs once per `length` pushes, and inlined it would
    // crowd the registers of the ordinary push.
    [[gnu::noinline]] void rebase() {
        const auto r = RebasedSums<double>::about_mean(window_, n_, [](double v) { return v; }, [](double) {});
        shift_ = r.shift;
        sum_ = r.sum;
        sum_sq_ = r.sum_sq;
        peak_ = r.peak;
        until_rebase_ = length_;
    }

    // The periodic re-base of a window of the `length` values at `values`
    // (oldest first) whose sum is `total`: rebase() with its first pass
    // done. Out of line, as rebase().
    [[gnu::noinline]] void rebase_about(double total, const double* values) {
        const auto r = RebasedSums<double>::about_total(ValuesInRow{values, length_}, total, n_,
                                                        [](double v) { return v; }, [](double) {});
        shift_ = r.shift;
        sum_ = r.sum;
        sum_sq_ = r.sum_sq;
        peak_ = r.peak;
        until_rebase_ = length_;
    }

    FlatWindow window_;
    double shift_ = 0.0;
    double sum_ = 0.0;
    double sum_sq_ = 0.0;
    double peak_ = 0.0;  // largest (x - K)^2 taken since the last re-base
    uint64_t until_rebase_ = 1;  // pushes left before the periodic re-base
    bool shift_set_ = false;
    std::size_t length_ = 1;
    double n_ = 1.0;
    double inv_n_ = 1.0;
    double limit_ = 1.0;
    double offset_limit_ = HUGE_VAL;
    double screen_ = 1.0;  // the smaller of the two limits
    ZV_PARAMS_AND_FIELDS((length_), window_, shift_, sum_, sum_sq_, peak_, until_rebase_, shift_set_, n_, inv_n_, limit_, offset_limit_, screen_)
};

}  // namespace zorvik
