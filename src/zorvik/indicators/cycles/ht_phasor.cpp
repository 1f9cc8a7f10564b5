/*
 * Runs closes through a HilbertFrontEnd and publishes the two components of its latest step once
 * that step is complete and both numbers are finite.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik::types {

struct HtPhasor {
    static constexpr Facts facts{
        .computes = "In-phase and quadrature components of the close's Hilbert transform.",
        .reads = Reads::Close,
        .outputs = {"inphase", "quadrature"},
        .first = "at the 22nd close",
    };

    static Result<HtPhasor, IndicatorError> create(const Args&) { return HtPhasor{HilbertFrontEnd()}; }
    std::optional<double> step(double x, Outs<2>& out) {
        // The front end has taken in the close before the checks below, so a step without a value
        // still advances it.
        HilbertStep st = fe.update(x);
        // Outsized closes can overflow the components; such a step has no value.
        if (!st.complete() || !std::isfinite(st.i1) || !std::isfinite(st.q1)) return std::nullopt;
        out.set<0>(st.i1);
        out.set<1>(st.q1);
        // Same number as output 0.
        return st.i1;
    }
    uint64_t warmup() const { return HilbertFrontEnd::kFirstComplete; }

    HilbertFrontEnd fe;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HtPhasor);
