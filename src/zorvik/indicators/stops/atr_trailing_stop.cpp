// ATR trailing stop: a stop a multiple of the average true range from the
// close that ratchets with the trend and jumps to the other side when the
// close crosses it.
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct AtrTrailingStop {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<AtrTrailingStop, IndicatorError> create(const Args& a) {
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return AtrTrailingStop{s, a.f(1), std::nullopt, std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto atr_value = atr.update(b);
        if (!atr_value) return std::nullopt;
        double distance = *atr_value * multiplier;
        double c = b.close;
        double stop;
        if (prev_stop && prev_close) {
            double ps = *prev_stop;
            if (c > ps) {
                stop = *prev_close > ps ? std::max(c - distance, ps) : c - distance;
            } else {
                stop = (c < ps && *prev_close < ps) ? std::min(c + distance, ps) : c + distance;
            }
        } else {
            stop = c - distance;
        }
        prev_close = c;
        prev_stop = stop;
        return stop;
    }
    uint64_t warmup() const { return atr.period(); }

    AtrState atr;
    double multiplier;
    std::optional<double> prev_close = std::nullopt;
    std::optional<double> prev_stop = std::nullopt;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AtrTrailingStop);
