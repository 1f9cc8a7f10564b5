/*
 * Compares the distance covered by the true ranges in a window with the window's overall height. A
 * running sum and two extreme-tracking windows advance together on each bar, so they describe the
 * same bars, and the logarithm of the ratio is scaled by that of the period.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct ChoppinessIndex {
    static constexpr Facts facts{
        .computes = "Choppiness index: the sum of the last `period` true ranges against the range of the window, on "
                    "a log scale from 0 (trending) to 100 (choppy).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th valid bar",
    };

    static Result<ChoppinessIndex, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        // A period of 1 would make log_period zero, and the result is divided by it.
        if (period < 2) return Err<IndicatorError>{invalid_period("choppiness index needs period >= 2")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        auto len = static_cast<std::size_t>(period);
        return ChoppinessIndex{Ring<double>(len), MonotonicWindow<GreaterKeepsOldest>(len),
                               MonotonicWindow<LessKeepsOldest>(len), std::log10(static_cast<double>(period))};
    }
    std::optional<double> step(const CheckedCandle& b) {
        double tr = true_range(b.high, b.low, prev_close);
        prev_close = b.close;
        // A full ring hands back the value it displaces, which has to leave the sum to keep it to
        // the window.
        if (auto old = true_ranges.push(tr)) sum_tr = sum_tr - *old;
        sum_tr = tr + sum_tr;
        highs.push(b.high);
        lows.push(b.low);
        if (!true_ranges.full()) return std::nullopt;
        double range = highs.value() - lows.value();
        // A window without height cannot be a divisor and is reported as 100.
        if (range == 0.0) return 100.0;
        // Period 4, a sum of 20 and a range of 10 give log 2 / log 4, so 50.
        return std::log10(sum_tr / range) * 100.0 / log_period;
    }
    uint64_t warmup() const { return true_ranges.length(); }

    Ring<double> true_ranges;
    MonotonicWindow<GreaterKeepsOldest> highs;
    MonotonicWindow<LessKeepsOldest> lows;
    double log_period;
    std::optional<double> prev_close = std::nullopt;
    double sum_tr = 0.0;  // a running sum for the life of the object
};

}  // namespace zorvik::types

ZORVIK_TYPE(ChoppinessIndex);
