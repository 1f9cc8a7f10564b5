/*
 * Places the close within the high-low channel of the latest bars, from 0 at the top to -100 at
 * the bottom. Single steps and block steps advance the same channel and both finish in percent_r,
 * so the formula and its flat-range case are held in one place.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/block_steps.h"
#include "zorvik/steps/donchian.h"

namespace zorvik::types {

struct WilliamsR {
    static constexpr Facts facts{
        .computes = "Williams %R: the close's distance below the highest high of the last `period` bars, in percent "
                    "of their range (0 to -100); -50.0 for a flat range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<WilliamsR, IndicatorError> create(const Args& a) {
        ZV_TRY(DonchianCore channel, DonchianCore::create(a.n(0)));
        return WilliamsR{channel};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto c = channel.update(bar.high, bar.low);
        if (!c) return std::nullopt;
        return percent_r(*c, bar.close);
    }
    // The steps of a block of checked bars: one at a time until the channel
    // is full, then through the full channel's block step (update_full).
    template <class Each>
    void step_bars(const CandleColumns& bars, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return channel.full(); }, [&](std::size_t i) { return step(checked_bar(bars, i)); },
            [&](std::size_t i) {
                // rest begins at bar i, so j counts from there: i + j restores the position in the
                // block, while the close is read at j within rest.
                const CandleColumns rest = bars.from(i);
                channel.update_full(rest, n - i, [&](std::size_t j, const ChannelValue& c) {
                    each(i + j, std::optional<double>(percent_r(c, rest.close[j * rest.stride])));
                });
            });
    }
    static double percent_r(const ChannelValue& c, double close) {
        const double range = c.upper - c.lower;
        // A flat channel would divide by zero. Otherwise, upper 110, lower 100 and close 104 give
        // 6 * -100 / 10 = -60.
        if (range == 0.0) return -50.0;
        return ((c.upper - close) * -100.0) / range;
    }
    uint64_t warmup() const { return channel.period(); }

    DonchianCore channel;
};

}  // namespace zorvik::types

ZORVIK_TYPE(WilliamsR);
