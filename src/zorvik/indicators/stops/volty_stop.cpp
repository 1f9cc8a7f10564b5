/*
 * Remembers the extreme close of the current side and returns a stop one volatility distance from
 * it. Each bar updates the distance first, and nothing is returned until one is available. A flip
 * moves the extreme to the crossing close, so the old trend leaves no trace in the new stop.
 */
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/atr_distance.h"

namespace zorvik::types {

struct VoltyStop {
    static constexpr Facts facts{
        .computes = "Volatility stop: a multiple of the average true range behind the most extreme close of the "
                    "current trend; it flips when a close gets further than that from the extreme.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<VoltyStop, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrDistance d, AtrDistance::create(a.n(0), a.f(1)));
        return VoltyStop{d, std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto distance_now = atr.update(b);
        if (!distance_now) return std::nullopt;
        const double distance = *distance_now;
        double c = b.close;
        if (!extreme) {
            extreme = c;
            is_long = true;
            return c - distance;
        }
        if (is_long) {
            // With extreme 100 and distance 4, a close of 95 is below 96, so the side turns short
            // and the stop is 99.
            if (c < *extreme - distance) {
                is_long = false;
                extreme = c;
                return c + distance;
            }
            extreme = std::max(*extreme, c);
            // Only the extreme ratchets, not the stop. If the distance grows from 4 to 6 while the
            // extreme stays 100, the stop falls back from 96 to 94.
            return *extreme - distance;
        }
        if (c > *extreme + distance) {
            is_long = true;
            extreme = c;
            return c - distance;
        }
        extreme = std::min(*extreme, c);
        return *extreme + distance;
    }
    uint64_t warmup() const { return atr.period(); }

    AtrDistance atr;
    std::optional<double> extreme = std::nullopt;
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(VoltyStop);
