// Yo-yo exit: a long stop a multiple of the average true range below the
// close; once a close falls below it the stop freezes until a close rises
// more than that distance above it.
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct YoyoExit {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<YoyoExit, IndicatorError> create(const Args& a) {
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return YoyoExit{s, a.f(1), std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto atr_value = atr.update(b);
        if (!atr_value) return std::nullopt;
        double distance = *atr_value * multiplier;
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
            is_long = true;
            stop = c - distance;
        }
        return *stop;
    }
    uint64_t warmup() const { return atr.period(); }

    AtrState atr;
    double multiplier;
    std::optional<double> stop = std::nullopt;
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(YoyoExit);
