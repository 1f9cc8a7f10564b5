// Residuals of the least-squares line through a full rolling window
// (positions 0 for the oldest value to n - 1 for the newest), recomputed
// from the window on every call: the residual sum of squares behind the
// standard error and the detrended standard deviation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

class LineResiduals {
public:
    // For a period already checked (2..MAX_PERIOD).
    explicit LineResiduals(uint64_t period = 2)
        : window_(static_cast<std::size_t>(period)), period_(period), n_(static_cast<double>(period)) {
        // n * sum of i^2 - (sum of i)^2 over i = 0 .. n - 1, left to right.
        double a = (n_ + -1.0) * n_;
        double b = a * 0.5;
        n_sxx_ = a * (n_ + n_ + -1.0) / 6.0 * n_ - b * b;
    }

    // Takes y (finite); true once the window is full.
    bool push(double y) {
        window_.push(y);
        return window_.full();
    }

    // Residual sum of squares of the fitted line (full window). Values are
    // taken relative to the oldest one, y0; the slope is
    // sum (i - xbar) ((y_i - y0) - ybar) / (n_sxx / n).
    double ssr() const {
        const std::size_t n = window_.size();
        const double y0 = window_[0];
        const double xbar = (n_ - 1.0) * 0.5;
        double sy = 0.0;
        for (std::size_t i = 0; i < n; ++i) sy += window_[i] - y0;
        const double ybar = sy / n_;
        const double sxx = n_sxx_ / n_;
        double sxy = 0.0;
        for (std::size_t i = 0; i < n; ++i) sxy += (static_cast<double>(i) - xbar) * ((window_[i] - y0) - ybar);
        const double slope = sxy / sxx;
        double ss = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double e = (window_[i] - y0) - ybar - slope * (static_cast<double>(i) - xbar);
            ss += e * e;
        }
        return ss;
    }

    uint64_t period() const { return period_; }
    double n() const { return n_; }

private:
    Ring<double> window_;
    uint64_t period_;
    double n_;
    double n_sxx_ = 1.0;
    ZV_PARAMS_AND_FIELDS((period_), window_, n_, n_sxx_)
};

}  // namespace zorvik
