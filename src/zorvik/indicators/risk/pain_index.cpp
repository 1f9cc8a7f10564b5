/*
 * Walks the levels of a full window from oldest to newest and averages how far each lies below the
 * highest level up to that point.
 */
#include <cstdint>

#include "zorvik/indicators/risk/drawdown_walks.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct PainIndex {
    static constexpr Facts facts{
        .computes = "Pain index: the mean drawdown of the levels in the window from their running peak.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "levels in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<PainIndex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return PainIndex{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double total = 0.0;
        walk_levels(window, [&total](double peak, double x) {
            // Levels under a peak that is not positive add nothing but still count in the divisor
            // below.
            if (peak > 0.0) total += (peak - x) / peak;
        });
        // Levels 100, 80, 120 and 90 have drawdowns 0, 0.2, 0 and 0.25, so the result is 0.45 / 4
        // = 0.1125.
        return total / static_cast<double>(window.size());
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PainIndex);
