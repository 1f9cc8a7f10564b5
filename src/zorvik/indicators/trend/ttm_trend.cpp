/*
 * Compares each close with a rolling average of bar midpoints that already includes the same bar's
 * own. SmaState holds the history, and an error from its create is passed on.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct TtmTrend {
    static constexpr Facts facts{
        .computes = "TTM trend: +1.0 when the close stands above the simple average of the bars' high-low "
                    "midpoints, else -1.0.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "midpoints averaged, 1 to MAX_PERIOD"}},
        .first = "at the period-th valid bar",
    };

    static Result<TtmTrend, IndicatorError> create(const Args& a) {
        ZV_TRY(SmaState s, SmaState::create(a.n(0)));
        return TtmTrend{s};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto m = sma.update(overflow_safe_midpoint(b.high, b.low));
        if (!m) return std::nullopt;
        // An equal close gives -1.0. Midpoints 9 and 11 average 10, so a close of 10.5 gives 1.0.
        return b.close > *m ? 1.0 : -1.0;
    }
    uint64_t warmup() const { return sma.warmup(); }

    SmaState sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TtmTrend);
