// Following adaptive moving average: the FAMA line of the MESA average.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/mesa.h"

namespace zorvik {
namespace {

class Fama final : public StreamingIndicator {
public:
    explicit Fama(MesaState s) : s_(s) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        auto lines = s_.update(*c);
        if (!lines) return std::nullopt;
        last_ = lines->second;
        return last_;
    }
    std::size_t warmup_period() const override { return MesaState::kWarmup; }

private:
    MesaState s_;
    std::optional<double> last_;
};

}  // namespace

BuildResult build_fama(const Params& p) {
    ZV_TRY(MesaState s, MesaState::from_params(p));
    return make_indicator<Fama>(s);
}

}  // namespace zorvik

ZORVIK_REGISTER("Fama", build_fama);
