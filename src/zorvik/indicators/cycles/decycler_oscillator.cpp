// "DecyclerOscillator": the fast decycler minus the slow one.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/highpass.h"

namespace zorvik {
namespace {

class DecyclerOscillator final : public StreamingIndicator {
public:
    DecyclerOscillator(uint64_t fast, uint64_t slow) : halves_{HighpassStep(fast), HighpassStep(slow)} {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(halves_, [&](Halves& h) {
            double fast_dc = *x - h.fast.step(*x);
            double slow_dc = *x - h.slow.step(*x);
            return fast_dc - slow_dc;
        });
    }

private:
    struct Halves {
        HighpassStep fast;
        HighpassStep slow;

        void restart() {
            fast.restart();
            slow.restart();
        }
    };
    Halves halves_;
};

}  // namespace

BuildResult build_decycler_oscillator(const Params& p) {
    ZV_TRY(uint64_t fast, p.positive_int(0));
    ZV_TRY(uint64_t slow, p.positive_int(1));
    if (fast == 0 || slow == 0) return p.fail(zero_period());
    if (fast >= slow) return p.fail(invalid_period("fast period must be strictly less than slow period"));
    if (slow > MAX_PERIOD) return p.fail(invalid_period(kMaxPeriodMessage));
    if (auto e = check_highpass_period(fast, "fast period must be at least 2")) return p.fail(*e);
    return make_indicator<DecyclerOscillator>(fast, slow);
}

}  // namespace zorvik

ZORVIK_REGISTER("DecyclerOscillator", build_decycler_oscillator);
