#include <memory>
#include <utility>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/shared_table.h"
#include "zorvik/steps/roofing.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct AutocorrelationPeriodogram {
    static constexpr Facts facts{
        .computes = "The power-weighted dominant cycle period of the roofing-filtered close, from the "
                    "autocorrelation of its newest three values with every lagged triple.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "min_period", "shortest period measured, at least 4"},
                   {ParamKind::Int, "max_period", "longest period measured, above min_period, at most 256"}},
        .first = "at close max_period + 3",
    };

    // Each step correlates max_period + 1 lags and transforms them for every
    // period in range: work and the trigonometric table grow with the square of
    // max_period. Up to this bound the table stays within 65,536 pairs and a step
    // costs well under a millisecond.
    static constexpr uint64_t kMaxPeriodLimit = 256;

    static Result<AutocorrelationPeriodogram, IndicatorError> create(const Args& a) {
        uint64_t min_period = a.n(0), max_period = a.n(1);
        if (min_period == 0 || max_period == 0) return Err<IndicatorError>{zero_period()};
        if (min_period < 4 || max_period <= min_period)
            return Err<IndicatorError>{
                invalid_period("autocorrelation periodogram needs AvgLength < min_period < max_period")};
        // The high-pass runs at max_period under a smoother of period 10.
        ZV_TRY(RoofingStep roof, RoofingStep::create(10, max_period));
        if (max_period > kMaxPeriodLimit) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        AutocorrelationPeriodogram t{roof,
                                     Ring<double>(static_cast<std::size_t>(max_period + 3)),
                                     std::vector<double>(static_cast<std::size_t>(max_period + 1), 0.0),
                                     std::vector<double>(static_cast<std::size_t>(max_period + 1), 0.0),
                                     twiddles_of(static_cast<std::size_t>(min_period),
                                                 static_cast<std::size_t>(max_period)),
                                     static_cast<std::size_t>(min_period),
                                     static_cast<std::size_t>(max_period)};
        return t;
    }

    std::optional<double> step(double x) {
        auto f = roof.step(x);
        if (!f) return std::nullopt;
        filtered.push(*f);
        if (!filtered.full()) return std::nullopt;

        correlate();
        max_power = max_power * 0.995;
        const Twiddle* tw = twiddles->data();
        for (std::size_t p = min; p <= max; ++p) {
            double c = 0.0;
            double s = 0.0;
            for (std::size_t n = 3; n <= max; ++n, ++tw) {
                c += corr[n] * tw->cos;
                s += corr[n] * tw->sin;
            }
            double pw = c * c + s * s;
            power[p] = pw * (pw * 0.2) + power[p] * 0.8;
            if (power[p] > max_power) max_power = power[p];
        }
        return dominant_cycle();
    }

    uint64_t warmup() const { return max + 3; }

    struct Twiddle {
        double cos;
        double sin;
    };
    using Twiddles = std::vector<Twiddle>;

    // (cos, sin) of N * 2 pi / P for P = min..max (outer), N = 3..max: one
    // table per (min, max), shared by every instance built with them.
    static std::shared_ptr<const Twiddles> twiddles_of(std::size_t min, std::size_t max) {
        return SharedTables<Twiddles, std::pair<std::size_t, std::size_t>>::get({min, max}, [min, max] {
            Twiddles t;
            t.reserve((max - min + 1) * (max - 2));
            for (std::size_t p = min; p <= max; ++p) {
                for (std::size_t n = 3; n <= max; ++n) {
                    double theta = (static_cast<double>(n) * kTwoPi) / static_cast<double>(p);
                    t.push_back({std::cos(theta), std::sin(theta)});
                }
            }
            return t;
        });
    }

    // Pearson correlation of (F0, F1, F2) with (Fj, Fj+1, Fj+2), F[k] the
    // filtered value k steps back.
    void correlate() {
        double x0 = filtered.from_back(0);
        double x1 = filtered.from_back(1);
        double x2 = filtered.from_back(2);
        double sx = ((0.0 + x0) + x1) + x2;
        double sxx = (x0 * x0 + x1 * x1) + x2 * x2;
        for (std::size_t j = 0; j <= max; ++j) {
            double y0 = filtered.from_back(j);
            double y1 = filtered.from_back(j + 1);
            double y2 = filtered.from_back(j + 2);
            double sy = ((0.0 + y0) + y1) + y2;
            double syy = (y0 * y0 + y1 * y1) + y2 * y2;
            double sxy = ((x0 * y0 + 0.0) + x1 * y1) + x2 * y2;
            double q = (3.0 * sxx - sx * sx) * (3.0 * syy - sy * sy);
            double r = q > 0.0 ? (3.0 * sxy - sx * sy) / std::sqrt(q) : 0.0;
            // Only filtered values beyond 1e150 or so overflow here; a NaN
            // would stay in the smoothed power for good.
            corr[j] = std::isfinite(r) ? r : 0.0;
        }
    }

    double dominant_cycle() const {
        double lo = static_cast<double>(min);
        if (max_power > 0.0) {
            double spx = 0.0;
            double sp = 0.0;
            for (std::size_t p = min; p <= max; ++p) {
                double w = power[p] / max_power;
                if (w >= 0.5) {
                    spx += w * static_cast<double>(p);
                    sp += w;
                }
            }
            if (sp > 0.0) {
                double dc = spx / sp;
                if (dc < lo) dc = lo;
                double hi = static_cast<double>(max);
                if (dc > hi) dc = hi;
                return dc;
            }
        }
        return lo;
    }

    RoofingStep roof;
    Ring<double> filtered;
    std::vector<double> power;
    std::vector<double> corr;
    std::shared_ptr<const Twiddles> twiddles;
    std::size_t min;
    std::size_t max;
    double max_power = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AutocorrelationPeriodogram);
