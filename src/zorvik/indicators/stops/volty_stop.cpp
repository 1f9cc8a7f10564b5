// Volatility stop: a multiple of the average true range behind the most
// extreme close of the current trend; it flips when a close gets further
// than that from the extreme.
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct VoltyStop {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<VoltyStop, IndicatorError> create(const Args& a) {
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return VoltyStop{s, a.f(1), std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto atr_value = atr.update(b);
        if (!atr_value) return std::nullopt;
        double distance = *atr_value * multiplier;
        double c = b.close;
        if (!extreme) {
            extreme = c;
            is_long = true;
            return c - distance;
        }
        if (is_long) {
            if (c < *extreme - distance) {
                is_long = false;
                extreme = c;
                return c + distance;
            }
            extreme = std::max(*extreme, c);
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

    AtrState atr;
    double multiplier;
    std::optional<double> extreme = std::nullopt;
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(VoltyStop);
