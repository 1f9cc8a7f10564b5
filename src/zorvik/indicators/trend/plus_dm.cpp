/*
 * Feeds each bar to a DirectionalMovement state and reports just the plus_dm part of what it
 * returns, or nothing while that state has no values yet.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/directional.h"

namespace zorvik::types {

struct PlusDm {
    static constexpr Facts facts{
        .computes = "Wilder-smoothed plus directional movement.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "Wilder smoothing period, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<PlusDm, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return PlusDm{DirectionalMovement(a.n(0)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto v = dm.update(bar);
        if (!v) return std::nullopt;
        return v->plus_dm;
    }
    // Movement compares a bar with the one before it, which costs one extra bar: period 14 gives
    // 15.
    uint64_t warmup() const { return period + 1; }

    DirectionalMovement dm;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PlusDm);
