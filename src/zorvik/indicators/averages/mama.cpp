// MESA adaptive moving average; publishes both the MAMA and FAMA lines.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/mesa.h"

namespace zorvik {
namespace {

class Mama final : public StreamingIndicator {
public:
    explicit Mama(MesaState s) : s_(s) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        auto lines = s_.update(*c);
        if (!lines) return std::nullopt;
        out_.clear();
        out_.push("mama", lines->first);
        out_.push("fama", lines->second);
        return lines->first;
    }
    std::span<const OutputPair> outputs() const override { return out_.view(); }
    std::size_t warmup_period() const override { return MesaState::kWarmup; }

private:
    MesaState s_;
    OutputList<2> out_;
};

}  // namespace

BuildResult build_mama(const Params& p) {
    ZV_TRY(MesaState s, MesaState::from_params(p));
    return make_indicator<Mama>(s);
}

}  // namespace zorvik

ZORVIK_REGISTER("Mama", build_mama);
