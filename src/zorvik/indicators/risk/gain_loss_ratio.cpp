/*
 * Keeps the last returns in a ring and, once it is full, recounts gains and losses over the whole
 * window on each step, so no running sum can drift.
 */
#include <cmath>
#include <cstdint>

#include "zorvik/indicators/risk/gains_losses.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct GainLossRatio {
    static constexpr Facts facts{
        .computes = "Gain/loss ratio: the average gain over the average loss (+infinity with gains and no losses).",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<GainLossRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return GainLossRatio{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        const GainsLosses g = GainsLosses::of(window);
        // The case without losses must be settled first, because average_loss divides by the count
        // unchecked. A window of zeros gives 1.
        if (g.losses == 0) return g.gains == 0 ? 1.0 : INFINITY;
        // Returns 0.02, 0.04 and -0.01 give 0.03 / 0.01 = 3; with losses but no gains the result
        // is 0.
        return g.average_gain() / g.average_loss();
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GainLossRatio);
