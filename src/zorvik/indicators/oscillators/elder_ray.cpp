/*
 * Measures how far the high and the low of each bar lie from an EMA of the closes. The EMA takes
 * the bar's own close first, and nothing is written to the outputs until it has a value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct ElderRay {
    static constexpr Facts facts{
        .computes = "Elder ray: bull power (high minus the close's EMA) and bear power (low minus it).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "EMA period, 1 to MAX_PERIOD"}},
        .outputs = {"bull_power", "bear_power"},
        .first = "at bar period",
    };
    static constexpr bool fused = true;

    static Result<ElderRay, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState ema, EmaState::create(a.n(0)));
        return ElderRay{ema};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<2>& out) {
        auto e = ema.push(bar.close);
        if (!e) return std::nullopt;
        // An EMA of 10 with high 12 and low 9 gives 2 and -1; the return value repeats the first
        // output.
        out.set<0>(bar.high - *e);
        out.set<1>(bar.low - *e);
        return bar.high - *e;
    }
    uint64_t warmup() const { return ema.period(); }

    EmaState ema;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ElderRay);
