/*
 * Passes highs and lows to a DonchianCore and publishes the channel it returns; the close plays no
 * part. step handles a single bar and step_bars a whole block, and both advance the same core.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/block_steps.h"
#include "zorvik/steps/donchian.h"

namespace zorvik::types {

struct Donchian {
    static constexpr Facts facts{
        .computes = "Donchian channel: highest high, lowest low and their midpoint over the last `period` valid "
                    "bars.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the channel, 1 to MAX_PERIOD"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th valid bar",
    };

    static Result<Donchian, IndicatorError> create(const Args& a) {
        ZV_TRY(DonchianCore c, DonchianCore::create(a.n(0)));
        return Donchian{c};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        auto c = core.update(b.high, b.low);
        if (!c) return std::nullopt;
        return publish_channel(out, *c);
    }
    // The steps of a block of checked bars: one at a time until the channel
    // is full, then through the full channel's block step (update_full).
    template <class Each>
    void step_bars(const CandleColumns& bars, std::size_t n, Outs<3>& out, Each&& each) {
        // The second argument decides when the block may leave the bar-by-bar path: update_full is
        // reached only with a full channel.
        block_steps(
            n, each, [&] { return core.full(); }, [&](std::size_t i) { return step(checked_bar(bars, i), out); },
            [&](std::size_t i) {
                // update_full gets the n - i bars left and counts them from zero, so i is added
                // back to find the place in the block: i = 3 and j = 2 report bar 5.
                core.update_full(bars.from(i), n - i,
                                 [&](std::size_t j, const ChannelValue& c) { each(i + j, publish_channel(out, c)); });
            });
    }
    uint64_t warmup() const { return core.period(); }

    DonchianCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Donchian);
