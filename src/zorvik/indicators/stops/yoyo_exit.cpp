/*
 * Alternates between a long stop that ratchets upward and a waiting state in which the stop is
 * held still. There is no short side: is_long false only means waiting for re-entry. The distance
 * is still updated on each bar while waiting, so the re-entry level can move although the stop
 * does not.
 */
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/atr_distance.h"

namespace zorvik::types {

struct YoyoExit {
    static constexpr Facts facts{
        .computes = "Yo-yo exit: a long stop a multiple of the average true range below the close; once a close "
                    "falls below it the stop freezes until a close rises more than that distance above it.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<YoyoExit, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrDistance d, AtrDistance::create(a.n(0), a.f(1)));
        return YoyoExit{d, std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto distance_now = atr.update(b);
        if (!distance_now) return std::nullopt;
        const double distance = *distance_now;
        double c = b.close;
        if (!stop) {
            stop = c - distance;
        } else if (is_long) {
            if (c >= *stop) {
                stop = std::max(*stop, c - distance);
            } else {
                is_long = false;
            }
        } else if (c > *stop + distance) {
            // With the stop frozen at 95 and a distance of 5, a close of 99 changes nothing, while
            // 101 exceeds 100 and restarts the stop at 96.
            is_long = true;
            stop = c - distance;
        }
        return *stop;
    }
    uint64_t warmup() const { return atr.period(); }

    AtrDistance atr;
    std::optional<double> stop = std::nullopt;
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(YoyoExit);
