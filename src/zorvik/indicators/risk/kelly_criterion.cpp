/*
 * Keeps the last returns in a ring and recounts gains and losses on each step once it is full. The
 * win share and the ratio of average gain to average loss are then combined, with one-sided
 * windows handled beforehand.
 */
#include <cstdint>

#include "zorvik/indicators/risk/gains_losses.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct KellyCriterion {
    static constexpr Facts facts{
        .computes = "Kelly criterion: W - (1 - W) / R, with W the share of positive returns and R the average gain "
                    "over the average loss.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<KellyCriterion, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return KellyCriterion{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        const GainsLosses g = GainsLosses::of(window);
        const double w = static_cast<double>(g.gains) / static_cast<double>(window.size());
        // Zero returns count in the window size, so w can be below 1 even without losses.
        if (g.losses == 0) return w;
        // With no gains the inner ratio would be 0 and then a divisor.
        if (g.gains == 0) return -1.0;
        // A win share of 0.6 and a ratio of 2 give 0.6 - 0.4 / 2 = 0.4.
        return w - (1.0 - w) / (g.average_gain() / g.average_loss());
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(KellyCriterion);
