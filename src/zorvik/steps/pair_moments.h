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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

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

class PairMoments {
public:
    struct Pair {
        double x;
        double y;
    };

    explicit PairMoments(std::size_t period = 2)
        : window_(period),
          period_(period),
          inv_n_(1.0 / static_cast<double>(period)),
          limit_(ShiftedMoments::variance_limit(period)) {}

    void push(double x, double y) {
        if (auto old = window_.push(Pair{x, y})) {
            const double dx = old->x - kx_, dy = old->y - ky_;
            sum_x_ -= dx;
            sum_y_ -= dy;
            sum_xx_ -= dx * dx;
            sum_yy_ -= dy * dy;
            sum_xy_ -= dx * dy;
        }
        if (!shift_set_) {
            kx_ = x;
            ky_ = y;
            shift_set_ = true;
        }
        run_x_.push(x);
        run_y_.push(y);
        const double dx = x - kx_, dy = y - ky_;
        sum_x_ += dx;
        sum_y_ += dy;
        sum_xx_ += dx * dx;
        sum_yy_ += dy * dy;
        sum_xy_ += dx * dy;
        peak_x_ = std::max(peak_x_, dx * dx);
        peak_y_ = std::max(peak_y_, dy * dy);
        if (++since_rebase_ >= period_ || unresolved()) rebase();
    }

    bool full() const { return window_.full(); }
    const Ring<Pair>& window() const { return window_; }

    // Population moments of a full window.
    PairStats stats() const {
        const double n = static_cast<double>(period_);
        const double mx = sum_x_ / n, my = sum_y_ / n;
        double var_x = sum_xx_ / n - mx * mx, var_y = sum_yy_ / n - my * my;
        if (!(var_x > 0.0)) var_x = 0.0;
        if (!(var_y > 0.0)) var_y = 0.0;
        PairStats s{var_x, var_y, sum_xy_ / n - mx * my, kx_ + mx, ky_ + my};
        if (flat_x()) {
            s.var_x = s.cov = 0.0;
            s.mean_x = window_.back().x;
        }
        if (flat_y()) {
            s.var_y = s.cov = 0.0;
            s.mean_y = window_.back().y;
        }
        return s;
    }

private:
    bool flat_x() const { return window_.full() && run_x_.covers(period_); }
    bool flat_y() const { return window_.full() && run_y_.covers(period_); }

    // A side of the full window is no longer resolved by its shift.
    bool unresolved() const {
        const double mx = sum_x_ * inv_n_, my = sum_y_ * inv_n_;
        const bool x_far = peak_x_ > limit_ * (sum_xx_ * inv_n_ - mx * mx);
        const bool y_far = peak_y_ > limit_ * (sum_yy_ * inv_n_ - my * my);
        if (!(x_far || y_far) || !window_.full()) return false;
        return (x_far && !run_x_.covers(period_)) || (y_far && !run_y_.covers(period_));
    }

    void rebase() {
        const double count = static_cast<double>(window_.size());
        double tx = 0.0, ty = 0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) {
            tx += window_[i].x;
            ty += window_[i].y;
        }
        kx_ = tx / count;
        ky_ = ty / count;
        sum_x_ = sum_y_ = sum_xx_ = sum_yy_ = sum_xy_ = 0.0;
        peak_x_ = peak_y_ = 0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) {
            const double dx = window_[i].x - kx_, dy = window_[i].y - ky_;
            sum_x_ += dx;
            sum_y_ += dy;
            sum_xx_ += dx * dx;
            sum_yy_ += dy * dy;
            sum_xy_ += dx * dy;
            peak_x_ = std::max(peak_x_, dx * dx);
            peak_y_ = std::max(peak_y_, dy * dy);
        }
        since_rebase_ = 0;
    }

    Ring<Pair> window_;
    std::size_t period_;
    double kx_ = 0.0, ky_ = 0.0;
    double sum_x_ = 0.0, sum_y_ = 0.0, sum_xx_ = 0.0, sum_yy_ = 0.0, sum_xy_ = 0.0;
    double peak_x_ = 0.0, peak_y_ = 0.0;  // largest squared distances from the shifts since the last re-base
    uint64_t since_rebase_ = 0;
    bool shift_set_ = false;
    double inv_n_ = 1.0;
    double limit_ = 1.0;
    EqualRun run_x_, run_y_;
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
