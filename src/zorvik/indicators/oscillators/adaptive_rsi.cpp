/*
 * Splits each change of the close into a gain and a loss, and averages the two with a smoothing
 * factor that follows how directly the price has travelled. The first `period` changes are only
 * summed, to seed both averages with plain means. From then on each step compares the net move
 * across the close window with the running sum of absolute changes to pick the factor. The closes
 * and the absolute changes are recorded during the seed as well, so both windows are full when
 * smoothing starts.
 */
#include <cmath>
#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/steps/efficiency.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct AdaptiveRsi {
    static constexpr Facts facts{
        .computes = "RSI whose gain and loss averages move by a factor that follows the efficiency ratio of the "
                    "last `period` closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the efficiency window and the seed, 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };

    static Result<AdaptiveRsi, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        AdaptiveRsi t;
        // `period` changes span period + 1 closes, so the front of the full ring is the close
        // exactly `period` changes back.
        t.closes = Ring<double>(static_cast<std::size_t>(n) + 1);
        t.abs_changes = RollingSum(static_cast<std::size_t>(n), std::numeric_limits<uint64_t>::max());
        t.period = n;
        return t;
    }
    std::optional<double> step(double close) {
        if (!prev) {
            prev = close;
            closes.push(close);
            return std::nullopt;
        }
        double change = close - *prev;
        prev = close;
        // At most one of gain and loss is above zero; an unchanged close adds zero to both.
        double gain = change > 0.0 ? change : 0.0;
        double loss = -change > 0.0 ? -change : 0.0;
        closes.push(close);  // the oldest leaves first: the window never exceeds period + 1
        abs_changes.push(std::fabs(change));
        if (avg_gain && avg_loss) {
            double noise = abs_changes.sum();
            double sc = kFlatEfficiencySmoothing;
            if (noise != 0.0) {
                // Net move over path length: with period 3 and window closes 12, 11, 13, 14 the
                // noise is 4 and the net move 2, so er is 0.5.
                double er = std::fabs(close - closes.front()) / noise;
                if (er < 0.0) er = 0.0;
                if (er > 1.0) er = 1.0;
                sc = efficiency_smoothing(er);
            }
            *avg_gain += (gain - *avg_gain) * sc;
            *avg_loss += (loss - *avg_loss) * sc;
        } else {
            seed_gain += gain;
            seed_loss += loss;
            // The change that completes the seed falls through and yields a value: closes 10, 12,
            // 11, 13 with period 3 give gains 4 and losses 1, hence 80.
            if (++seed_count < period) return std::nullopt;
            avg_gain = seed_gain / static_cast<double>(period);
            avg_loss = seed_loss / static_cast<double>(period);
        }
        double sum = *avg_gain + *avg_loss;
        // With both averages at zero there is no direction, so the neutral 50 replaces 0 / 0.
        last = sum == 0.0 ? 50.0 : (*avg_gain / sum) * 100.0;
        return last;
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<double> prev;
    std::optional<double> avg_gain;
    std::optional<double> avg_loss;
    std::optional<double> last;
    Ring<double> closes;
    RollingSum abs_changes;  // running sum of |change|, never re-summed
    uint64_t period = 1;
    double seed_gain = 0.0;
    double seed_loss = 0.0;
    // Stops at `period` once the averages exist, which the check in zv_fields relies on.
    uint64_t seed_count = 0;

    // The averages are seeded together once `period` changes are summed.
    template <class V>
    void zv_fields(V& v) {
        v(prev, avg_gain, avg_loss, last, closes, abs_changes);
        v.same(period);
        v(seed_gain, seed_loss, seed_count);
        v.check(avg_gain.has_value() == avg_loss.has_value() &&
                    (avg_gain ? seed_count == period : seed_count < period),
                "a seed count unlike the averages");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdaptiveRsi);
