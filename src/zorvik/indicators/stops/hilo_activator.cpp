/*
 * Averages highs and lows over the same window and holds the pair back for one bar. The close is
 * compared with the held pair to settle the side, and the value is read from that same pair. Only
 * then does the new pair replace it.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct HiLoActivator {
    static constexpr Facts facts{
        .computes = "Gann HiLo activator: the simple average of the last `period` lows while long and of the highs "
                    "while short, as they stood one bar earlier; the side turns when the close leaves that earlier "
                    "average channel.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars averaged, 1 to MAX_PERIOD"}},
        .first = "at the (period + 1)-th valid bar",
    };

    struct Averages {
        double high;
        double low;
    };

    static Result<HiLoActivator, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        auto len = static_cast<std::size_t>(a.n(0));
        // Both sums are re-summed exactly every `period` bars.
        return HiLoActivator{RollingSum(len, a.n(0)), RollingSum(len, a.n(0)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        highs.push(b.high);
        lows.push(b.low);
        if (!highs.full()) return std::nullopt;
        const double n = static_cast<double>(period);
        Averages now{highs.sum() / n, lows.sum() / n};
        // The first full window has no earlier pair to compare with, so it is only stored, and
        // output starts one bar later.
        if (!previous) {
            previous = now;
            return std::nullopt;
        }
        // Both comparisons are strict, so a close inside the channel or on its edge keeps the
        // side. With averages of 105 and 101, a close of 106 turns long and gives 101; 103 would
        // change nothing.
        if (b.close > previous->high) {
            is_long = true;
        } else if (b.close < previous->low) {
            is_long = false;
        }
        double value = is_long ? previous->low : previous->high;
        // Stored last, since the tests above must not see averages that contain the current bar.
        previous = now;
        return value;
    }
    uint64_t warmup() const { return period + 1; }

    RollingSum highs;
    RollingSum lows;
    uint64_t period;
    std::optional<Averages> previous = std::nullopt;
    // The side is long until a close falls below the channel.
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HiLoActivator);
