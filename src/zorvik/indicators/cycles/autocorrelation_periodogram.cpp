// "AutocorrelationPeriodogram": the power-weighted dominant cycle period of
// the roofing-filtered close, from the autocorrelation of its newest three
// values with every lagged triple.
#include <cmath>
#include <vector>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"
#include "zorvik/steps/roofing.h"

namespace zorvik {
namespace {

// Each step correlates max_period + 1 lags and transforms them for every
// period in range: work and the trigonometric table grow with the square of
// max_period. Up to this bound the table stays within 65,536 pairs and a step
// costs well under a millisecond.
constexpr uint64_t kMaxPeriodLimit = 256;

class AutocorrelationPeriodogram final : public StreamingIndicator {
public:
    AutocorrelationPeriodogram(const RoofingStep& roof, uint64_t min_period, uint64_t max_period)
        : roof_(roof),
          filtered_(static_cast<std::size_t>(max_period + 3)),
          power_(static_cast<std::size_t>(max_period + 1), 0.0),
          corr_(static_cast<std::size_t>(max_period + 1), 0.0),
          min_(static_cast<std::size_t>(min_period)),
          max_(static_cast<std::size_t>(max_period)) {
        // (cos, sin) of N * 2 pi / P for P = min..max (outer), N = 3..max.
        twiddles_.reserve((max_ - min_ + 1) * (max_ - 2));
        for (std::size_t p = min_; p <= max_; ++p) {
            for (std::size_t n = 3; n <= max_; ++n) {
                double theta = (static_cast<double>(n) * 6.283185307179586) / static_cast<double>(p);
                twiddles_.push_back({std::cos(theta), std::sin(theta)});
            }
        }
    }

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        auto f = roof_.step(*x);
        if (!f) return std::nullopt;
        filtered_.push(*f);
        if (!filtered_.full()) return std::nullopt;

        correlate();
        max_power_ = max_power_ * 0.995;
        const Twiddle* tw = twiddles_.data();
        for (std::size_t p = min_; p <= max_; ++p) {
            double c = 0.0;
            double s = 0.0;
            for (std::size_t n = 3; n <= max_; ++n, ++tw) {
                c += corr_[n] * tw->cos;
                s += corr_[n] * tw->sin;
            }
            double pw = c * c + s * s;
            power_[p] = pw * (pw * 0.2) + power_[p] * 0.8;
            if (power_[p] > max_power_) max_power_ = power_[p];
        }
        return dominant_cycle();
    }

    std::size_t warmup_period() const override { return max_ + 3; }

private:
    struct Twiddle {
        double cos;
        double sin;
    };

    // Pearson correlation of (F0, F1, F2) with (Fj, Fj+1, Fj+2), F[k] the
    // filtered value k steps back.
    void correlate() {
        double x0 = filtered_.from_back(0);
        double x1 = filtered_.from_back(1);
        double x2 = filtered_.from_back(2);
        double sx = ((0.0 + x0) + x1) + x2;
        double sxx = (x0 * x0 + x1 * x1) + x2 * x2;
        for (std::size_t j = 0; j <= max_; ++j) {
            double y0 = filtered_.from_back(j);
            double y1 = filtered_.from_back(j + 1);
            double y2 = filtered_.from_back(j + 2);
            double sy = ((0.0 + y0) + y1) + y2;
            double syy = (y0 * y0 + y1 * y1) + y2 * y2;
            double sxy = ((x0 * y0 + 0.0) + x1 * y1) + x2 * y2;
            double q = (3.0 * sxx - sx * sx) * (3.0 * syy - sy * sy);
            double r = q > 0.0 ? (3.0 * sxy - sx * sy) / std::sqrt(q) : 0.0;
            // Only filtered values beyond 1e150 or so overflow here; a NaN
            // would stay in the smoothed power for good.
            corr_[j] = std::isfinite(r) ? r : 0.0;
        }
    }

    double dominant_cycle() const {
        double lo = static_cast<double>(min_);
        if (max_power_ > 0.0) {
            double spx = 0.0;
            double sp = 0.0;
            for (std::size_t p = min_; p <= max_; ++p) {
                double w = power_[p] / max_power_;
                if (w >= 0.5) {
                    spx += w * static_cast<double>(p);
                    sp += w;
                }
            }
            if (sp > 0.0) {
                double dc = spx / sp;
                if (dc < lo) dc = lo;
                double hi = static_cast<double>(max_);
                if (dc > hi) dc = hi;
                return dc;
            }
        }
        return lo;
    }

    RoofingStep roof_;
    Ring<double> filtered_;
    std::vector<double> power_;
    std::vector<double> corr_;
    std::vector<Twiddle> twiddles_;
    std::size_t min_;
    std::size_t max_;
    double max_power_ = 0.0;
};

}  // namespace

BuildResult build_autocorrelation_periodogram(const Params& p) {
    ZV_TRY(uint64_t min_period, p.positive_int(0));
    ZV_TRY(uint64_t max_period, p.positive_int(1));
    if (min_period == 0 || max_period == 0) return p.fail(zero_period());
    if (min_period < 4 || max_period <= min_period)
        return p.fail(invalid_period("autocorrelation periodogram needs AvgLength < min_period < max_period"));
    // The high-pass runs at max_period under a smoother of period 10.
    auto roof = RoofingStep::create(10, max_period);
    if (!roof) return p.fail(roof.error());
    if (max_period > kMaxPeriodLimit) return p.fail(invalid_period(kMaxPeriodMessage));
    return make_indicator<AutocorrelationPeriodogram>(*roof, min_period, max_period);
}

}  // namespace zorvik

ZORVIK_REGISTER("AutocorrelationPeriodogram", build_autocorrelation_periodogram);
