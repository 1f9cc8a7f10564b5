/*
 * Pours trade sizes into buckets of equal volume and averages the buy-sell gap of the last closed
 * ones. on_trade splits a trade over as many buckets as it fills, and close_bucket pushes the
 * finished gap and empties the bucket. Since results come from closed buckets only, the value
 * stays the same until another one closes. buy, sell and filled carry the open bucket across
 * trades and steps.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct Vpin {
    static constexpr Facts facts{
        .computes = "VPIN: the mean buy-sell imbalance of the last `buckets` volume buckets of `bucket_volume` "
                    "each, as a share of the bucket volume.",
        .reads = Reads::Trades,
        .params = {{ParamKind::Float, "bucket_volume", "volume per bucket, > 0"},
                   {ParamKind::Int, "buckets", "buckets averaged, 1 to MAX_PERIOD"}},
        .first = "once `buckets` buckets have filled",
    };

    static Result<Vpin, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {1})) return Err<IndicatorError>{*e};
        const double v = a.f(0);
        // The negated comparison refuses NaN along with 0 and negative volumes.
        if (!(v > 0.0)) return Err<IndicatorError>{invalid_parameter("VPIN bucket_volume must be finite and positive")};
        const auto n = static_cast<std::size_t>(a.n(1));
        return Vpin{RollingSum(n, n), v, a.n(1)};
    }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) { return on_trade(t); });
    }

    std::optional<double> on_trade(const TradePrint& t) {
        const double n = static_cast<double>(buckets);
        double s = t.size;
        // With bucket_volume 10, filled 4, two buckets and size 57, room is 6 and 51 / 10 exceeds
        // 2, so s becomes 6 + 20 + 1 = 27. The open bucket and two whole ones close and 1 is left
        // over, as with the full 57, but the loop stays short.
        const double room = bucket_volume - filled;
        // Buckets beyond the window are skipped.
        if (s > room && (s - room) / bucket_volume > n) s = room + n * bucket_volume + std::fmod(s - room, bucket_volume);
        while (s > 0.0) {
            const double space = bucket_volume - filled;
            const double take = s < space ? s : space;
            if (t.side == Side::Buy) buy += take;
            else sell += take;
            filled += take;
            // Closing at once gives the next pass an empty bucket; a full one would leave no
            // space, and s would stop shrinking.
            if (filled >= bucket_volume) close_bucket();
            s -= take;
        }
        if (!imbalances.full()) return std::nullopt;
        // Gaps of 4 and 8 in two buckets of volume 10 give 12 / 20 = 0.6.
        return imbalances.sum() / (bucket_volume * n);
    }

    void close_bucket() {
        imbalances.push(std::fabs(buy - sell));
        // All three restart together, since filled is the volume that buy and sell share.
        buy = sell = filled = 0.0;
    }

    RollingSum imbalances;  // of the closed buckets, re-summed exactly every `buckets` closes
    double bucket_volume;
    uint64_t buckets;
    double buy = 0.0;
    double sell = 0.0;
    double filled = 0.0;

    // A bucket is closed as it fills: what a restored one holds is less than
    // its volume (else a trade's loop would close buckets without end).
    template <class V>
    void zv_fields(V& v) {
        v(imbalances);
        v.same(bucket_volume, buckets);
        v(buy, sell, filled);
        v.check(filled >= 0.0 && filled < bucket_volume, "a bucket filled to its volume or beyond");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Vpin);
