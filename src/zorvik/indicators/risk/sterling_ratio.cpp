/*
 * Once the window is full, one walk over its compounded curve returns the mean and reports the
 * depth of each drawdown episode to a callback. The mean is divided by the average of those
 * depths.
 */
#include <cstdint>

#include "zorvik/indicators/risk/drawdown_walks.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct SterlingRatio {
    static constexpr Facts facts{
        .computes = "Sterling ratio: the mean return over the average depth of the drawdown episodes of the "
                    "compounded curve.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<SterlingRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "sterling ratio needs period >= 2")) return Err<IndicatorError>{*e};
        return SterlingRatio{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double total = 0.0;
        uint64_t k = 0;
        // An episode still open at the window's end is reported too. Returns -0.1, 0.2 and -0.05
        // give depths 0.1 and 0.05, an average of 0.075 and a ratio of about 0.22.
        const double m = walk_episodes(window, [&](double depth) {
            total += depth;
            ++k;
        });
        // A curve that never dips has no episodes, and k would be a zero divisor.
        if (k == 0) return 0.0;
        const double average = total / static_cast<double>(k);
        return average > 0.0 ? m / average : 0.0;
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SterlingRatio);
