/*
 * Works on levels, not returns: once the ring is full, each step walks it from oldest to newest
 * and keeps the deepest relative fall. Because the walk restarts, a peak that has left the window
 * no longer counts.
 */
#include <cstdint>

#include "zorvik/indicators/risk/drawdown_walks.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct MaxDrawdown {
    static constexpr Facts facts{
        .computes = "Maximum drawdown of the levels in the window: the deepest fall from a running peak, as a "
                    "fraction of the peak.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "levels in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<MaxDrawdown, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return MaxDrawdown{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double mdd = 0.0;
        walk_levels(window, [&mdd](double peak, double x) {
            // A peak of zero or below cannot serve as the base of a fraction, so such levels are
            // passed over.
            if (peak > 0.0) {
                const double dd = (peak - x) / peak;
                if (dd > mdd) mdd = dd;
            }
        });
        // Levels 100, 120, 90 and 130 give 30 / 120 = 0.25.
        return mdd;
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MaxDrawdown);
