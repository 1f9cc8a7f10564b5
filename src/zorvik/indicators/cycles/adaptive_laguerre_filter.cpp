// Adaptive Laguerre filter: a four-stage Laguerre filter whose factor is the
// median of the last five normalised tracking errors.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/sorted_window.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

// The last five values, newest last, and their median.
struct MedianOfFive {
    double v[5] = {};
    std::size_t n = 0;

    void push(double x) {
        if (n < 5) {
            v[n++] = x;
            return;
        }
        for (std::size_t i = 0; i + 1 < 5; ++i) v[i] = v[i + 1];
        v[4] = x;
    }

    double median() const {
        double s[5];
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t j = i;
            while (j > 0 && total_order_key(s[j - 1]) > total_order_key(v[i])) {
                s[j] = s[j - 1];
                --j;
            }
            s[j] = v[i];
        }
        if (n % 2 == 1) return s[n / 2];
        return overflow_safe_midpoint(s[n / 2 - 1], s[n / 2]);
    }
};

struct Stages {
    double l[4];
    double filter;

    bool finite() const {
        return std::isfinite(l[0]) && std::isfinite(l[1]) && std::isfinite(l[2]) && std::isfinite(l[3]) &&
               std::isfinite(filter);
    }
};

// The four Laguerre stages after close x with factor alpha, from stages l.
Stages advance(const double (&l)[4], double x, double alpha) {
    double g = 1.0 - alpha;
    Stages s;
    s.l[0] = x * alpha + g * l[0];
    s.l[1] = g * l[1] + (l[0] - g * s.l[0]);
    s.l[2] = g * l[2] + (l[1] - g * s.l[1]);
    s.l[3] = g * l[3] + (l[2] - g * s.l[2]);
    s.filter = ((s.l[0] + (s.l[1] + s.l[1])) + (s.l[2] + s.l[2]) + s.l[3]) / 6.0;
    return s;
}

class AdaptiveLaguerreFilter final : public StreamingIndicator {
public:
    explicit AdaptiveLaguerreFilter(uint64_t period) : errors_(static_cast<std::size_t>(period)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double x = *c;
        double err = last_ ? std::fabs(x - *last_) : 0.0;
        if (!std::isfinite(err)) return std::nullopt;

        errors_.push(err);
        double alpha = alpha_;
        MedianOfFive medians = medians_;
        double range = errors_.highest() - errors_.lowest();
        if (range > 0.0) {
            medians.push((err - errors_.lowest()) / range);
            alpha = medians.median();
        }
        double start[4];
        for (int i = 0; i < 4; ++i) start[i] = last_ ? l_[i] : x;
        Stages next = advance(start, x, alpha);
        // Stages left near the largest double by extreme closes can overflow
        // on every later step; the filter then restarts from the close
        // instead of freezing.
        if (!next.finite()) {
            for (double& v : start) v = x;
            next = advance(start, x, alpha);
            if (!next.finite()) return std::nullopt;
        }
        std::copy(next.l, next.l + 4, l_);
        alpha_ = alpha;
        medians_ = medians;
        last_ = next.filter;
        if (!errors_.full()) return std::nullopt;
        return next.filter;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    std::optional<double> last_;
    WindowExtremes errors_;
    uint64_t period_;
    double l_[4] = {0.0, 0.0, 0.0, 0.0};
    double alpha_ = 1.0;
    MedianOfFive medians_;
};

}  // namespace

BuildResult build_adaptive_laguerre_filter(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<AdaptiveLaguerreFilter>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("AdaptiveLaguerreFilter", build_adaptive_laguerre_filter);
