/*
 * Watches a sliding window for swing highs and lows, remembers the latest of each, and signals 1
 * when the close crosses above the high or -1 when it crosses below the low. Pivots are updated
 * before the crossing test, so a swing confirmed by this bar can trigger at once.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct PivotReversal {
    static constexpr Facts facts{
        .computes = "Pivot reversal: swing highs and lows confirmed by `left` bars before and `right` bars after; a "
                    "signal when the close first crosses the latest one.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "left", "bars before a swing bar, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "right", "bars after a swing bar, 1 to MAX_PERIOD"}},
        .first = "at bar left + right + 1",
    };

    static Result<PivotReversal, IndicatorError> create(const Args& a) {
        const uint64_t left = a.n(0), right = a.n(1);
        if (left == 0 || right == 0) return Err<IndicatorError>{zero_period()};
        // Each side within MAX_PERIOD keeps left + right + 1 far from wrapping.
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        return PivotReversal{std::nullopt, std::nullopt, std::nullopt,
                             Ring<CheckedCandle>(static_cast<std::size_t>(left + right + 1)), left, right};
    }
    std::optional<double> step(const CheckedCandle& b) {
        const double c = b.close;
        window.push(b);
        if (!window.full()) {
            // Recorded during warm-up too. The window holds at least three bars, so prev_close is
            // set before the first full window reads it.
            prev_close = c;
            return std::nullopt;
        }
        // The candidate has `left` older bars before it and `right` newer ones after it.
        const CheckedCandle& mid = window[static_cast<std::size_t>(left)];
        bool high = true, low = true;
        for (std::size_t i = 0; i < window.size() && (high || low); ++i) {
            if (i == left) continue;
            // An equal high rules the candidate out, as an equal low does below.
            if (!(window[i].high < mid.high)) high = false;
            if (!(window[i].low > mid.low)) low = false;
        }
        // A remembered level stays until a newer swing replaces it, and one bar may set both.
        if (high) pivot_high = mid.high;
        if (low) pivot_low = mid.low;
        const double p = *prev_close;
        double signal = 0.0;
        // The previous close must be at or below the level, so staying above it does not repeat
        // the signal. With a pivot of 110, closes 109, 111, 112 give 1 at 111 and 0 at 112.
        if (pivot_high && c > *pivot_high && p <= *pivot_high) signal = 1.0;
        if (pivot_low && c < *pivot_low && p >= *pivot_low) signal = -1.0;
        prev_close = c;
        return signal;
    }
    uint64_t warmup() const { return left + right + 1; }

    std::optional<double> pivot_high;
    std::optional<double> pivot_low;
    std::optional<double> prev_close;
    Ring<CheckedCandle> window;
    uint64_t left;
    uint64_t right;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PivotReversal);
