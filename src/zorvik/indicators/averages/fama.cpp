/*
 * Runs a MESA state on each close and returns the second line of its pair. The limits go to the
 * state in the order fast, slow, and its refusal becomes the error of create. Warmup is a constant
 * of the state, whatever the limits.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/mesa.h"

namespace zorvik::types {

struct Fama {
    static constexpr Facts facts{
        .computes = "Following adaptive moving average: the FAMA line of the MESA average.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "fast_limit", "largest smoothing factor, at most 1"},
                   {ParamKind::Float, "slow_limit", "smallest smoothing factor, > 0 and at most fast_limit"}},
        .first = "at the 33rd close",
    };

    static Result<Fama, IndicatorError> create(const Args& a) {
        ZV_TRY(MesaState s, MesaState::create(a.f(0), a.f(1)));
        return Fama{s};
    }
    std::optional<double> step(double close) {
        auto lines = s.update(close);
        if (!lines) return std::nullopt;
        return lines->second;
    }
    uint64_t warmup() const { return MesaState::kWarmup; }

    MesaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Fama);
