/*
 * Compares each close with the one a fixed number of steps earlier, splits the change into gain
 * and loss, and returns the share of the average gain in percent. The averages start as plain
 * means of the first changes and are then updated recursively. Both are set in the same step, so
 * they are present or absent together.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Rmi {
    static constexpr Facts facts{
        .computes = "Relative momentum index: an RSI of the change over `lookback` closes, smoothed over `period` "
                    "changes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "smoothing period, at least 1"},
                   {ParamKind::Int, "lookback", "momentum lookback, at least 1"}},
        .first = "at close period + lookback",
    };

    static Result<Rmi, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        Rmi t;
        t.closes = Ring<double>(static_cast<std::size_t>(a.n(1)));
        t.period = a.n(0);
        t.period_f = static_cast<double>(a.n(0));
        return t;
    }
    std::optional<double> step(double close) {
        auto old = closes.push(close);
        if (!old) return std::nullopt;
        double change = close - *old;
        double gain = change > 0.0 ? change : 0.0;
        double loss = -change > 0.0 ? -change : 0.0;
        if (avg_gain && avg_loss) {
            // Each update keeps (period - 1) / period of the old average: period 14, average 1 and
            // gain 2.4 give (2.4 + 13) / 14 = 1.1.
            avg_gain = (gain + *avg_gain * (period_f - 1.0)) / period_f;
            avg_loss = (loss + *avg_loss * (period_f - 1.0)) / period_f;
        } else {
            // The seed lists are summed in order from -0.0 as they fill.
            seed_gain = gain + seed_gain;
            seed_loss = loss + seed_loss;
            // With period 3 the first two changes return nothing and the third sets the averages.
            // This branch is not entered again, so the count stays at period.
            if (++seed_count < period) return std::nullopt;
            avg_gain = seed_gain / period_f;
            avg_loss = seed_loss / period_f;
        }
        double sum = *avg_gain + *avg_loss;
        // Averages of 3 and 1 give 75; with no movement at all the result is 50.
        last = sum == 0.0 ? 50.0 : (*avg_gain / sum) * 100.0;
        return last;
    }
    // Period 14 and lookback 5 give 19: the first change comes at close 6, the 14th at close 19.
    uint64_t warmup() const { return sat_add(period, closes.length()); }

    std::optional<double> avg_gain;
    std::optional<double> avg_loss;
    std::optional<double> last;
    Ring<double> closes;  // grows with the data, whatever the lookback
    uint64_t period = 1;
    double period_f = 1.0;
    // Adding any number to -0.0 returns that number unchanged, including the sign of a zero.
    double seed_gain = -0.0;
    double seed_loss = -0.0;
    uint64_t seed_count = 0;

    // The averages are seeded together once `period` changes are summed.
    template <class V>
    void zv_fields(V& v) {
        v(avg_gain, avg_loss, last, closes);
        v.same(period, period_f);
        v(seed_gain, seed_loss, seed_count);
        v.check(avg_gain.has_value() == avg_loss.has_value() &&
                    (avg_gain ? seed_count == period : seed_count < period),
                "a seed count unlike the averages");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rmi);
