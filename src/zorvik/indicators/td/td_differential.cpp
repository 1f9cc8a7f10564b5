/*
 * Compares the buying and selling pressure of the current bar with that of the bar before.
 * Measuring the earlier bar needs the close before it, so two bars are kept.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdDifferential {
    static constexpr Facts facts{
        .computes = "TD differential: two closes in a row in one direction while buying and selling pressure shift "
                    "against it.",
        .reads = Reads::Bar,
        .first = "at the third bar",
    };

    static Result<TdDifferential, IndicatorError> create(const Args&) { return TdDifferential{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<2>& bars) {
            const CheckedCandle& p = bars.ago(1);
            const CheckedCandle& q = bars.ago(2);
            // The previous close stands in for the low, or for the high below, when a gap left it
            // outside the bar's range.
            const double buy = b.close - (b.low < p.close ? b.low : p.close);
            const double sell = (b.high > p.close ? b.high : p.close) - b.close;
            const double prev_buy = p.close - (p.low < q.close ? p.low : q.close);
            const double prev_sell = (p.high > q.close ? p.high : q.close) - p.close;
            // With closes 12, 11, 10, a middle bar from 10.5 to 12.5 has buy 0.5 and sell 1.5. A
            // last bar from 9 to 10.5 has buy 1 and sell 1, so the result is 1.0.
            if (b.close < p.close && p.close < q.close && buy > prev_buy && sell < prev_sell) return 1.0;
            if (b.close > p.close && p.close > q.close && sell > prev_sell && buy < prev_buy) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 3; }

    PreviousBars<2> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdDifferential);
