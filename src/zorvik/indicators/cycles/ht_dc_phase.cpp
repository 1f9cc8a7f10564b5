/*
 * Hands closes to a DcPhaseStep, which keeps the history and decides when a phase exists; the
 * warm-up length is read from that same step type.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik::types {

struct HtDcPhase {
    static constexpr Facts facts{
        .computes = "Phase of the close's dominant cycle, in degrees.",
        .reads = Reads::Close,
        .first = "at the 50th close",
    };

    static Result<HtDcPhase, IndicatorError> create(const Args&) { return HtDcPhase{}; }
    std::optional<double> step(double close) { return phase.update(close); }
    uint64_t warmup() const { return DcPhaseStep::kWarmup; }

    DcPhaseStep phase;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HtDcPhase);
