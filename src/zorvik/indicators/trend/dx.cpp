/*
 * Passes each bar to the directional movement state and returns just its dx value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/directional.h"

namespace zorvik::types {

struct Dx {
    static constexpr Facts facts{
        .computes = "Directional movement index.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "Wilder smoothing period, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<Dx, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Dx{DirectionalMovement(a.n(0)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto v = dm.update(bar);
        if (!v) return std::nullopt;
        return v->dx;
    }
    // Directional movement compares a bar with its predecessor, so `period` movements take one bar
    // more: period 14 is ready at bar 15.
    uint64_t warmup() const { return period + 1; }

    DirectionalMovement dm;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Dx);
