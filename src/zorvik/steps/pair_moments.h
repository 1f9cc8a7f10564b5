// Rolling moments of a pair of series (x, y) over the last `period` pairs,
// kept about shifts (Kx, Ky) that re-base to the window means every `period`
// pairs: population variances, covariance and means.
//
// As with ShiftedMoments, the sums also re-base early as soon as a change of
// level leaves a shift unable to resolve its side of the window (the largest
// squared distance from the shift since the last re-base above the side's
// variance ShiftedMoments::variance_limit times over); without such a change
// the sums are those of the periodic re-base alone. A side whose values are
// all equal is recognised exactly: its variance and the covariance are 0.0
// and its mean is the value itself.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorvik/windows/ring.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik {

struct PairStats {
    double var_x;
    double var_y;
    double cov;
    double mean_x;
    double mean_y;
};

class PairMoments {
public:
    struct Pair {
        double x;
        double y;
    };

    explicit PairMoments(std::size_t period = 2)
        : window_(period),
          period_(period),
          n_(static_cast<double>(period)),
          n2_(both(n_)),
          inv_n2_(both(1.0 / n_)),
          limit2_(both(ShiftedMoments::variance_limit(period))) {}

    void push(double x, double y) {
        const Lanes v{x, y};
        if (auto old = window_.push(Pair{x, y})) {
            const Lanes d = Lanes{old->x, old->y} - k_;
            sum_ -= d;
            sum_sq_ -= d * d;
            sum_xy_ -= d[0] * d[1];
        }
        if (!shift_set_) {
            k_ = v;
            shift_set_ = true;
        }
        // run + 1 where the value repeats the newest, else (0.0 + 1) = 1
        run_ = reinterpret_cast<Lanes>(reinterpret_cast<Mask>(run_) & (v == newest_)) + one_;
        newest_ = v;
        const Lanes d = v - k_, d2 = d * d;
        sum_ += d;
        sum_sq_ += d2;
        sum_xy_ += d[0] * d[1];
        peak_ = peak_ < d2 ? d2 : peak_;
        if (++since_rebase_ >= period_ || unresolved()) rebase();
    }

    bool full() const { return window_.full(); }
    const Ring<Pair>& window() const { return window_; }

    // Population moments of a full window.
    PairStats stats() const {
        const Lanes m = sum_ / n2_;
        Lanes var = sum_sq_ / n2_ - m * m;
        var = var > 0.0 ? var : Lanes{0.0, 0.0};
        const Lanes mean = k_ + m;
        PairStats s{var[0], var[1], sum_xy_ / n_ - m[0] * m[1], mean[0], mean[1]};
        if (const int flat = lanes_set(run_ >= n2_)) {
            if (flat & 1) {
                s.var_x = s.cov = 0.0;
                s.mean_x = newest_[0];
            }
            if (flat & 2) {
                s.var_y = s.cov = 0.0;
                s.mean_y = newest_[1];
            }
        }
        return s;
    }

private:
    // The x and the y side of the sums, side by side: each side's arithmetic
    // is exactly its own scalar one, done for both sides at once.
    using Lanes = double __attribute__((vector_size(16)));
    using Mask = decltype(Lanes{} < Lanes{});  // a comparison's lanes: all bits set where true

    static Lanes both(double a) { return Lanes{a, a}; }
    // Bit 0: the x lane is true, bit 1: the y lane.
    static int lanes_set(Mask m) {
#if defined(__SSE2__)
        return _mm_movemask_pd(reinterpret_cast<__m128d>(m));
#else
        return (m[0] ? 1 : 0) | (m[1] ? 2 : 0);
#endif
    }

    // A side of the full window is no longer resolved by its shift; a side
    // whose full window is flat (its newest `period` values equal) needs no
    // sums, so it never asks for a re-base.
    bool unresolved() const {
        const Lanes m = sum_ * inv_n2_;
        const Mask far = peak_ > limit2_ * (sum_sq_ * inv_n2_ - m * m);
        if (!lanes_set(far) || !window_.full()) return false;
        return lanes_set(far & (run_ < n2_)) != 0;
    }

    // Only ever on a full window: the first periodic re-base comes with the
    // period-th pair, and an early one needs a full window. Out of line: it
    // comes once in `period` pushes at most, and the push stays small enough
    // to be inlined into the types' steps.
    [[gnu::noinline]] void rebase() {
        Lanes total{0.0, 0.0};
        window_.for_each([&total](const Pair& p) { total += Lanes{p.x, p.y}; });
        const Lanes k = total / n2_;
        Lanes sum{0.0, 0.0}, sum_sq{0.0, 0.0}, peak{0.0, 0.0};
        double sum_xy = 0.0;
        window_.for_each([&](const Pair& p) {
            const Lanes d = Lanes{p.x, p.y} - k, d2 = d * d;
            sum += d;
            sum_sq += d2;
            sum_xy += d[0] * d[1];
            peak = peak < d2 ? d2 : peak;
        });
        k_ = k;
        sum_ = sum;
        sum_sq_ = sum_sq;
        sum_xy_ = sum_xy;
        peak_ = peak;
        since_rebase_ = 0;
    }

    Ring<Pair> window_;
    std::size_t period_;
    double n_;
    Lanes n2_, inv_n2_, limit2_;  // period, 1 / period and the re-base limit, in both lanes
    Lanes one_{1.0, 1.0};         // kept here, the step reads it rather than building it
    Lanes k_{0.0, 0.0};           // the shifts (Kx, Ky)
    Lanes sum_{0.0, 0.0}, sum_sq_{0.0, 0.0};
    double sum_xy_ = 0.0;
    Lanes peak_{0.0, 0.0};  // largest squared distances from the shifts since the last re-base
    // How many of each side's newest values in a row are equal (as numbers:
    // -0.0 equals 0.0, NaN equals nothing; whole numbers, exact in a double
    // far beyond any period), and the newest values.
    Lanes run_{0.0, 0.0};
    Lanes newest_{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    uint64_t since_rebase_ = 0;
    bool shift_set_ = false;
};

// The step-to-step change of a pair: nothing for the first pair, then each
// pair against the one before it.
class PairChanges {
public:
    std::optional<PairMoments::Pair> next(double x, double y) {
        std::optional<PairMoments::Pair> d;
        if (has_prev_) d = PairMoments::Pair{x - px_, y - py_};
        px_ = x;
        py_ = y;
        has_prev_ = true;
        return d;
    }
    // The ratios to the previous pair instead of the differences.
    std::optional<PairMoments::Pair> next_ratio(double x, double y) {
        std::optional<PairMoments::Pair> d;
        if (has_prev_) d = PairMoments::Pair{x / px_, y / py_};
        px_ = x;
        py_ = y;
        has_prev_ = true;
        return d;
    }

private:
    double px_ = 0.0, py_ = 0.0;
    bool has_prev_ = false;
};

// cov / sqrt(var_x * var_y) limited to [-1, 1]; 0 when the product is 0.
inline double clamped_correlation(const PairStats& s) {
    const double v = s.var_x * s.var_y;
    if (v == 0.0) return 0.0;
    const double c = s.cov / std::sqrt(v);
    return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
}

// The regression line of x on y: beta = cov / var_y and alpha = mean_x -
// beta * mean_y; beta 0 and alpha mean_x when var_y is 0.
struct HedgeLine {
    double beta;
    double alpha;

    static HedgeLine of(const PairStats& s) {
        if (s.var_y == 0.0) return HedgeLine{0.0, s.mean_x};
        const double beta = s.cov / s.var_y;
        return HedgeLine{beta, s.mean_x - beta * s.mean_y};
    }
};

}  // namespace zorvik
