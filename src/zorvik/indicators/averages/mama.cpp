/*
 * Feeds each close to one MesaState and publishes the pair of lines it returns. create() leaves
 * the check of both limits to MesaState::create, and warmup() comes from the same type, so this
 * wrapper adds no rules of its own.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/mesa.h"

namespace zorvik::types {

struct Mama {
    static constexpr Facts facts{
        .computes = "MESA adaptive moving average; publishes both the MAMA and FAMA lines.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "fast_limit", "largest smoothing factor, at most 1"},
                   {ParamKind::Float, "slow_limit", "smallest smoothing factor, > 0 and at most fast_limit"}},
        .outputs = {"mama", "fama"},
        .first = "at the 33rd close",
    };

    static Result<Mama, IndicatorError> create(const Args& a) {
        ZV_TRY(MesaState s, MesaState::create(a.f(0), a.f(1)));
        return Mama{s};
    }
    std::optional<double> step(double close, Outs<2>& out) {
        auto lines = s.update(close);
        if (!lines) return std::nullopt;
        out.set<0>(lines->first);
        out.set<1>(lines->second);
        // The first line is both output 0 and the return value; without a pair, out is left
        // untouched.
        return lines->first;
    }
    uint64_t warmup() const { return MesaState::kWarmup; }

    MesaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Mama);
