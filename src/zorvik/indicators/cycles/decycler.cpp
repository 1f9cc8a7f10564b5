// "Decycler": the close minus its two-pole high-pass.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/highpass.h"

namespace zorvik {
namespace {

class Decycler final : public StreamingIndicator {
public:
    explicit Decycler(uint64_t period) : hp_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(hp_, [&](HighpassStep& s) { return *x - s.step(*x); });
    }

private:
    HighpassStep hp_;
};

}  // namespace

BuildResult build_decycler(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    if (auto e = check_highpass_period(period, "decycler period must be at least 2")) return p.fail(*e);
    return make_indicator<Decycler>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Decycler", build_decycler);
