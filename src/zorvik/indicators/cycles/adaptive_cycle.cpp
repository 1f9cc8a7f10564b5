/*
 * Turns the measured cycle period into a look-back length by halving, rounding and clamping it,
 * and yields nothing while the cycle step has no period.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik::types {

struct AdaptiveCycle {
    static constexpr Facts facts{
        .computes = "Half the dominant-cycle period as a whole look-back length of 3 to 25 bars.",
        .reads = Reads::Close,
        .first = "at the 50th close",
    };

    static Result<AdaptiveCycle, IndicatorError> create(const Args&) { return AdaptiveCycle{}; }
    std::optional<double> step(double close) {
        std::optional<double> sp = cycle.update(close);
        if (!sp) return std::nullopt;
        double v = std::round(*sp * 0.5);  // halves away from zero
        // A period of 4 halves to 2 and is raised to 3; one of 60 halves to 30 and is cut to 25.
        if (v < 3.0) v = 3.0;
        if (v > 25.0) v = 25.0;
        return v;
    }
    uint64_t warmup() const { return DominantCycleStep::kWarmup; }

    DominantCycleStep cycle;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdaptiveCycle);
