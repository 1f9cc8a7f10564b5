/*
 * Turns each raw bar into a Heikin-Ashi candle that builds on the candle before it, so bars must
 * arrive in order.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/heikin_ashi.h"

namespace zorvik::types {

struct HeikinAshi {
    static constexpr Facts facts{
        .computes = "Heikin-Ashi candles of the raw bars; the value is the candle's open.",
        .reads = Reads::Bar,
        .outputs = {"open", "high", "low", "close"},
        .first = "at the first valid bar",
    };

    static Result<HeikinAshi, IndicatorError> create(const Args&) { return HeikinAshi{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<4>& out) {
        HaCandle ha = next_heikin_ashi(prev, b.open, b.high, b.low, b.close);
        // Stored after the new candle is built, since that call needs the earlier one; it is empty
        // on the first bar.
        prev = ha;
        return publish_candle(out, ha);
    }

    std::optional<HaCandle> prev = std::nullopt;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HeikinAshi);
