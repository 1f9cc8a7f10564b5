/*
 * Keeps the last window + 2 * max_lag closes and references in two rings and, once they are full,
 * compares the middle stretch of closes with a stretch of references at each shift from -max_lag
 * to +max_lag. The correlation of largest magnitude, sign kept, becomes both the return value and
 * the output. Both rings take one value per step, so the fullness test on closes covers refs too,
 * and correlation() relies on that test having passed.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct LeadLagCrossCorrelation {
    static constexpr Facts facts{
        .computes = "Lead-lag cross-correlation: the strongest correlation of the close's window with the "
                    "reference's window shifted up to max_lag steps either way.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "window", "values correlated, 2 or more; (2 max_lag + 1) times window at most MAX_PERIOD"},
                   {ParamKind::Int, "max_lag", "largest shift either way, >= 1"}},
        .outputs = {"correlation"},
        .first = "at step window + 2 * max_lag",
    };

    static Result<LeadLagCrossCorrelation, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "lead-lag cross-correlation needs window >= 2"))
            return Err<IndicatorError>{*e};
        const uint64_t w = a.n(0), lag = a.n(1);
        if (lag == 0) return Err<IndicatorError>{invalid_period("lead-lag cross-correlation needs max_lag >= 1")};
        // window + 2 * max_lag and the correlations of one step, without wrapping.
        if (lag > MAX_PERIOD || (2 * lag + 1) * w > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        // The extra 2 * max_lag slots give the references room to slide either way. With window 5
        // and max_lag 2 there are 9 slots: the closes sit at positions 2 to 6, and the reference
        // windows start at 0 to 4, the last one ending at 8.
        const auto capacity = static_cast<std::size_t>(w + 2 * lag);
        return LeadLagCrossCorrelation{Ring<double>(capacity), Ring<double>(capacity), w, lag};
    }

    std::optional<double> step(double x, double y, Outs<1>& out) {
        closes.push(x);
        refs.push(y);
        if (!closes.full()) return std::nullopt;
        const std::size_t l = static_cast<std::size_t>(max_lag);
        // Position 0 is the oldest value, so the newest max_lag closes wait for later steps. Shift
        // 0 is tried first and the comparisons below are strict, so on a tie in magnitude the
        // smaller shift is kept.
        double best = correlation(l, l);
        for (std::size_t k = 1; k <= l; ++k) {
            // References k steps older than the closes are tried before those k steps newer.
            const double lead = correlation(l, l - k);
            if (std::fabs(lead) > std::fabs(best)) best = lead;
            const double lagging = correlation(l, l + k);
            if (std::fabs(lagging) > std::fabs(best)) best = lagging;
        }
        out.set<0>(best);
        return best;
    }
    uint64_t warmup() const { return window + 2 * max_lag; }

    // Population correlation of `window` closes from position a with
    // `window` references from position b; 0 for a flat side.
    double correlation(std::size_t a, std::size_t b) const {
        const std::size_t w = static_cast<std::size_t>(window);
        const double n = static_cast<double>(w);
        double mx = 0.0, my = 0.0;
        bool flat = true;  // either side of one value repeated, recognised exactly
        bool flat_y = true;
        for (std::size_t i = 0; i < w; ++i) {
            mx += closes[a + i];
            my += refs[b + i];
            flat = flat && closes[a + i] == closes[a];
            flat_y = flat_y && refs[b + i] == refs[b];
        }
        // Equality is tested on the raw values because a rounded mean can leave tiny nonzero
        // deviations on a constant side, which would pass for variance.
        if (flat || flat_y) return 0.0;
        mx /= n;
        my /= n;
        double sxy = 0.0, sxx = 0.0, syy = 0.0;
        for (std::size_t i = 0; i < w; ++i) {
            const double dx = closes[a + i] - mx, dy = refs[b + i] - my;
            sxy += dx * dy;
            sxx += dx * dx;
            syy += dy * dy;
        }
        const double vx = sxx / n, vy = syy / n;
        const double prod = (vx > 0.0 ? vx : 0.0) * (vy > 0.0 ? vy : 0.0);
        // Windows that are not flat can still get here when very small squares underflow to zero;
        // the division below needs a nonzero product.
        if (prod == 0.0) return 0.0;
        const double c = (sxy / n) / std::sqrt(prod);
        // Rounding can carry a perfect correlation slightly past 1 in magnitude.
        return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
    }

    Ring<double> closes;
    Ring<double> refs;
    uint64_t window;
    uint64_t max_lag;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LeadLagCrossCorrelation);
