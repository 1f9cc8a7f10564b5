/*
 * Smooths the four prices separately with averages of one period and builds Heikin-Ashi candles
 * from the smoothed values. Candles chain through the stored previous one, which stays empty until
 * the averages are ready, so raw prices never enter the chain.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/heikin_ashi.h"

namespace zorvik::types {

struct SmoothedHeikinAshi {
    static constexpr Facts facts{
        .computes = "Heikin-Ashi candles of EMA-smoothed open, high, low and close; the value is the candle's open.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "EMA length of each price, 1 to MAX_PERIOD"}},
        .outputs = {"open", "high", "low", "close"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<SmoothedHeikinAshi, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState e, EmaState::create(a.n(0)));
        // One validated state is copied four times, which gives the averages the same period and
        // starting point.
        return SmoothedHeikinAshi{{e, e, e, e}, std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<4>& out) {
        // All four always advance; they seed on the same bar.
        auto so = ema[0].push(b.open);
        auto sh = ema[1].push(b.high);
        auto sl = ema[2].push(b.low);
        auto sc = ema[3].push(b.close);
        if (!so || !sh || !sl || !sc) return std::nullopt;
        HaCandle ha = next_heikin_ashi(prev, *so, *sh, *sl, *sc);
        // The next candle builds on this one, so it is saved only after its own calculation has
        // used the old value.
        prev = ha;
        return publish_candle(out, ha);
    }
    // The four averages share a period, so the first speaks for all.
    uint64_t warmup() const { return ema[0].warmup(); }

    EmaState ema[4];
    std::optional<HaCandle> prev = std::nullopt;

    ZV_FIELDS(ema, prev)
};

}  // namespace zorvik::types

ZORVIK_TYPE(SmoothedHeikinAshi);
