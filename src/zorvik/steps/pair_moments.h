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
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/math/lanes.h"
#include "zorvik/windows/equal_run.h"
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

// One (x, y) pair of the window.
struct XYPair {
    double x;
    double y;
};

// L: the lanes type holding the x and the y side of the sums side by side
// (math/lanes.h): each side's arithmetic is exactly its own scalar one, done
// for both sides at once. Every L gives the same bits.
template <class L>
class BasicPairMoments {
public:
    using Pair = XYPair;

    explicit BasicPairMoments(std::size_t period = 2)
        : window_(period),
          period_(period),
          n_(static_cast<double>(period)),
          period_lanes_(both<L>(n_)),
          inv_period_lanes_(both<L>(1.0 / n_)),
          limit_lanes_(both<L>(ShiftedMoments::variance_limit(period))),
          until_rebase_(period) {}

    void push(double x, double y) {
        const L v = lanes<L>(x, y);
        if (auto old = window_.push(Pair{x, y})) {
            const L d = lanes<L>(old->x, old->y) - k_;
            sum_ -= d;
            sum_sq_ -= d * d;
            sum_xy_ -= d[0] * d[1];
        }
        if (!shift_set_) {
            k_ = v;
            shift_set_ = true;
        }
        run_.push(v);
        const L d = v - k_, d2 = d * d;
        sum_ += d;
        sum_sq_ += d2;
        sum_xy_ += d[0] * d[1];
        peak_ = lane_max(peak_, d2);
        if (--until_rebase_ == 0 || unresolved()) rebase();
    }

    bool full() const { return window_.full(); }
    const Ring<Pair>& window() const { return window_; }

    // Population moments of a full window.
    PairStats stats() const {
        const L m = sum_ / period_lanes_;
        const L var = sum_sq_ / period_lanes_ - m * m;
        const L clamped = keep_where(var, var > L{});  // a negative, -0.0 or NaN variance as +0.0
        const L mean = k_ + m;
        PairStats s{clamped[0], clamped[1], sum_xy_ / n_ - m[0] * m[1], mean[0], mean[1]};
        if (const int flat = flat_sides()) {
            const L newest = run_.newest();
            if (flat & 1) {
                s.var_x = s.cov = 0.0;
                s.mean_x = newest[0];
            }
            if (flat & 2) {
                s.var_y = s.cov = 0.0;
                s.mean_y = newest[1];
            }
        }
        return s;
    }

private:
    // The sides whose full window is flat (its newest `period` values equal):
    // bit 0 the x side, bit 1 the y side.
    int flat_sides() const { return lane_bits(run_.covers(period_lanes_)); }

    // A side of the full window is no longer resolved by its shift; a side
    // whose full window is flat needs no sums, so it never asks for a
    // re-base.
    bool unresolved() const {
        const auto far = peak_ > limit_lanes_ * SumsSpread<L>::of(sum_, sum_sq_, inv_period_lanes_).var;
        if (!lane_bits(far) || !window_.full()) return false;
        return (lane_bits(far) & ~flat_sides()) != 0;
    }

    // Only ever on a full window: the first periodic re-base comes with the
    // period-th pair, and an early one needs a full window. Out of line: it
    // comes once in `period` pushes at most, and the push stays small enough
    // to be inlined into the types' steps.
    [[gnu::noinline]] void rebase() {
        double sum_xy = 0.0;
        const auto r = RebasedSums<L>::about_mean(
            window_, period_lanes_, [](const Pair& p) { return lanes<L>(p.x, p.y); },
            [&sum_xy](L d) { sum_xy += d[0] * d[1]; });
        k_ = r.shift;
        sum_ = r.sum;
        sum_sq_ = r.sum_sq;
        sum_xy_ = sum_xy;
        peak_ = r.peak;
        until_rebase_ = period_;
    }

    Ring<Pair> window_;
    std::size_t period_;
    double n_;
    L period_lanes_, inv_period_lanes_, limit_lanes_;  // period, 1 / period and the re-base limit, in both lanes
    L k_{};  // the shifts (Kx, Ky)
    L sum_{}, sum_sq_{};
    double sum_xy_ = 0.0;
    L peak_{};  // largest squared distances from the shifts since the last re-base
    BasicEqualRun<L> run_;  // each side's run of equal newest values
    uint64_t until_rebase_;  // pairs left before the periodic re-base
    bool shift_set_ = false;
    ZV_PARAMS_AND_FIELDS((period_), window_, n_, period_lanes_, inv_period_lanes_, limit_lanes_, k_, sum_, sum_sq_, sum_xy_, peak_, run_, until_rebase_, shift_set_)
};

using PairMoments = BasicPairMoments<Lanes>;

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
    ZV_FIELDS(px_, py_, has_prev_)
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
