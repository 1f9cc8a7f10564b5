/*
 * Smooths closes into a recursive average and feeds it to a RatchetingStop, publishing the stop
 * level with its direction. The first period closes build a plain mean, and step returns nothing
 * until that mean exists. Later closes update the average before the stop sees them, so each close
 * is compared with an average that already contains it.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ratchet_stop.h"

namespace zorvik::types {

struct ModifiedMaStop {
    static constexpr Facts facts{
        .computes = "Modified moving-average stop: a stop that ratchets along the close's Wilder-type average and "
                    "flips to it when the close crosses the stop.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average length, 1 to MAX_PERIOD"}},
        .outputs = {"value", "direction"},
        .first = "at the period-th valid bar",
    };

    static Result<ModifiedMaStop, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        return ModifiedMaStop{a.n(0)};
    }
    // The seed needs only the running sum and count of the first closes.
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        const double x = b.close;
        const double n = static_cast<double>(period);
        if (average) {
            // With period 3, closes 10, 11 and 12 seed an average of 11, and a next close of 14
            // gives (14 + 11 * 2) / 3 = 12.
            average = (x + *average * (n - 1.0)) / n;
        } else {
            seed_sum = x + seed_sum;
            if (++seed_count < period) return std::nullopt;
            average = seed_sum / n;
        }
        const double avg = *average;
        // Direction 0.0 means no side has been chosen yet; a close equal to the average goes to
        // side.step instead.
        if (side.direction == 0.0 && x < avg) {  // the first value may already be short
            side.direction = -1.0;
            side.stop = avg;
        } else {
            side.step(x, avg, avg);
        }
        return publish_stop(out, side.stop, side.direction);
    }
    uint64_t warmup() const { return period; }

    uint64_t period;
    std::optional<double> average = std::nullopt;
    double seed_sum = 0.0;
    uint64_t seed_count = 0;
    RatchetingStop side = {};

    // The seed count stops at the period, where the average starts.
    template <class V>
    void zv_fields(V& v) {
        v.same(period);
        v(average, seed_sum, seed_count, side);
        // Holds because seed_count is no longer raised once average is set.
        v.check(average ? seed_count == period : seed_count < period, "a seed count unlike the average");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(ModifiedMaStop);
