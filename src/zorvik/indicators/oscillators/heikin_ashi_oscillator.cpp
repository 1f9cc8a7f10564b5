/*
 * Streams one value per bar through two recursions. The bar and the previous Heikin-Ashi candle
 * give the next candle, and its close minus open goes into an EMA. The candle advances on every
 * bar, including those where the EMA has nothing to return yet.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/heikin_ashi.h"

namespace zorvik::types {

struct HeikinAshiOscillator {
    static constexpr Facts facts{
        .computes = "EMA of the Heikin-Ashi body (close - open of the Heikin-Ashi candle).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "EMA period, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };
    static constexpr bool fused = true;

    static Result<HeikinAshiOscillator, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState ema, EmaState::create(a.n(0)));
        return HeikinAshiOscillator{std::nullopt, std::nullopt, ema};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        HaCandle ha = next_heikin_ashi(prev_ha, bar.open, bar.high, bar.low, bar.close);
        prev_ha = ha;
        auto v = ema.push(ha.close - ha.open);  // takes only a finite body
        // Leaving here keeps the old last, so last is the newest value produced and not always one
        // for the current bar.
        if (!v) return std::nullopt;
        last = v;
        return v;
    }
    uint64_t warmup() const { return ema.period(); }

    std::optional<HaCandle> prev_ha;
    std::optional<double> last;
    EmaState ema;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HeikinAshiOscillator);
