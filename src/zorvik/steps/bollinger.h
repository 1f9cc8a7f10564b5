// The Bollinger core: rolling mean and population standard deviation of a
// window, with sums kept about a shift that is re-based to the window mean
// every `period` updates.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

struct BollingerBands4 {
    double upper;
    double middle;
    double lower;
    double stddev;
};

class BollingerCore {
public:
    // period in 1..MAX_PERIOD and multiplier > 0, both checked by the caller.
    BollingerCore(uint64_t period, double multiplier)
        : window_(static_cast<std::size_t>(period)),
          period_(period),
          period_f_(static_cast<double>(period)),
          multiplier_(multiplier) {}

    // Nothing for a non-finite x (state untouched) or while the window fills.
    std::optional<BollingerBands4> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        if (window_.full()) {
            double d_old = window_.front() - shift_;
            sum_ = sum_ - d_old;
            sq_sum_ = sq_sum_ - d_old * d_old;
        }
        window_.push(x);
        if (!has_shift_) {
            shift_ = x;
            has_shift_ = true;
        }
        double d = x - shift_;
        sum_ = sum_ + d;
        sq_sum_ = sq_sum_ + d * d;
        if (++since_rebase_ >= period_) rebase();
        if (!window_.full()) return std::nullopt;

        double m = sum_ / period_f_;
        double middle = shift_ + m;
        double variance = sq_sum_ / period_f_ - m * m;
        if (variance <= 0.0) variance = 0.0;  // rounding floor; keeps NaN as NaN
        double stddev = std::sqrt(variance);
        double width = multiplier_ * stddev;
        return BollingerBands4{middle + width, middle, middle - width, stddev};
    }

    uint64_t period() const { return period_; }

private:
    void rebase() {
        std::size_t n = window_.size();
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) total += window_[i];
        double mean = total / static_cast<double>(n);
        shift_ = mean;
        sum_ = 0.0;
        sq_sum_ = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double d = window_[i] - mean;
            sum_ += d;
            sq_sum_ += d * d;
        }
        since_rebase_ = 0;
    }

    Ring<double> window_;
    uint64_t period_;
    double period_f_;
    double multiplier_;
    double shift_ = 0.0;
    bool has_shift_ = false;
    double sum_ = 0.0;
    double sq_sum_ = 0.0;
    uint64_t since_rebase_ = 0;
};

// Checks in order: period zero, period above MAX_PERIOD, k not positive.
inline Result<BollingerCore, IndicatorError> make_bollinger_core(uint64_t period, double k) {
    if (auto e = check_period(period)) return Err<IndicatorError>{*e};
    if (!(k > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
    return BollingerCore(period, k);
}

}  // namespace zorvik
