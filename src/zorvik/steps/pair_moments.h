// Rolling moments of a pair of series (x, y) over the last `period` pairs,
// kept about shifts (Kx, Ky) that re-base to the window means every `period`
// pairs: population variances, covariance and means.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/windows/ring.h"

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

    explicit PairMoments(std::size_t period = 2) : window_(period), period_(period) {}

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
        const double dx = x - kx_, dy = y - ky_;
        sum_x_ += dx;
        sum_y_ += dy;
        sum_xx_ += dx * dx;
        sum_yy_ += dy * dy;
        sum_xy_ += dx * dy;
        if (++since_rebase_ >= period_) rebase();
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
        return PairStats{var_x, var_y, sum_xy_ / n - mx * my, kx_ + mx, ky_ + my};
    }

private:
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
        for (std::size_t i = 0; i < window_.size(); ++i) {
            const double dx = window_[i].x - kx_, dy = window_[i].y - ky_;
            sum_x_ += dx;
            sum_y_ += dy;
            sum_xx_ += dx * dx;
            sum_yy_ += dy * dy;
            sum_xy_ += dx * dy;
        }
        since_rebase_ = 0;
    }

    Ring<Pair> window_;
    std::size_t period_;
    double kx_ = 0.0, ky_ = 0.0;
    double sum_x_ = 0.0, sum_y_ = 0.0, sum_xx_ = 0.0, sum_yy_ = 0.0, sum_xy_ = 0.0;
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
