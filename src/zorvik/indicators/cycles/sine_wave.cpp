/*
 * Tracks the phase of the cycle with a DcPhaseStep and returns its sine; while the step has no
 * phase yet, there is no value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik::types {

struct SineWave {
    static constexpr Facts facts{
        .computes = "Sine of the close's dominant-cycle phase.",
        .reads = Reads::Close,
        .first = "at the 50th close",
    };

    static Result<SineWave, IndicatorError> create(const Args&) { return SineWave{}; }
    std::optional<double> step(double close) {
        std::optional<double> ph = phase.update(close);
        if (!ph) return std::nullopt;
        // The phase is in degrees, so it is converted first: 30 gives 0.5.
        return std::sin(*ph * kDegToRad);
    }
    uint64_t warmup() const { return DcPhaseStep::kWarmup; }

    DcPhaseStep phase;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SineWave);
