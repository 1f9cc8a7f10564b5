/*
 * Holds a window of levels and, once it is full, rescans all of it at every close, splitting it
 * into episodes below a running peak. The result is the mean of their greatest depths, as positive
 * fractions of the peak.
 */
#include <cmath>
#include <cstdint>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct AverageDrawdown {
    static constexpr Facts facts{
        .computes = "Average drawdown: the mean depth of the drawdown episodes of the levels in the window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "levels in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<AverageDrawdown, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return AverageDrawdown{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        // Starting at minus infinity makes the first level the first peak.
        double peak = -INFINITY, start = 0.0, trough = 0.0, depth = 0.0, total = 0.0;
        uint64_t episodes = 0;
        bool open = false;
        for (std::size_t i = 0; i < window.size(); ++i) {
            const double x = window[i];
            // Merely equalling the peak ends an episode. Levels 100, 90, 95, 100, 80 give depths
            // 0.1 and 0.2, hence 0.15.
            if (x >= peak) {
                // Episodes from a peak of zero or less are left out, which also keeps a depth
                // divided by zero out of the total.
                if (open && start > 0.0) {
                    total += depth;
                    ++episodes;
                }
                open = false;
                peak = x;
            } else if (!open) {
                open = true;
                start = peak;
                trough = x;
                depth = (start - x) / start;
            } else if (x < trough) {
                trough = x;
                depth = (start - x) / start;
            }
        }
        // An episode still open at the window's end counts with its depth so far.
        if (open && start > 0.0) {
            total += depth;
            ++episodes;
        }
        return episodes == 0 ? 0.0 : total / static_cast<double>(episodes);
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AverageDrawdown);
