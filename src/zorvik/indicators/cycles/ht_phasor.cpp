// In-phase and quadrature components of the close's Hilbert transform.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {
namespace {

class HtPhasor final : public StreamingIndicator {
public:
    std::optional<double> update(const StepInput& in) override {
        std::optional<double> x = finite_close(in);
        if (!x) return std::nullopt;
        HilbertStep st = fe_.update(*x);
        // Outsized closes can overflow the components; such a step has no value.
        if (!st.complete() || !std::isfinite(st.i1) || !std::isfinite(st.q1)) return std::nullopt;
        out_.clear();
        out_.push("inphase", st.i1);
        out_.push("quadrature", st.q1);
        return st.i1;
    }

    std::span<const OutputPair> outputs() const override { return out_.view(); }
    std::size_t warmup_period() const override { return HilbertFrontEnd::kFirstComplete; }

private:
    HilbertFrontEnd fe_;
    OutputList<2> out_;
};

}  // namespace

BuildResult build_ht_phasor(const Params&) { return make_indicator<HtPhasor>(); }

}  // namespace zorvik

ZORVIK_REGISTER("HtPhasor", build_ht_phasor);
