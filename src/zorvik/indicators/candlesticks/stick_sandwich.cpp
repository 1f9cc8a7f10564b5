/*
 * Gives 1.0 for a white bar between two black ones whose closes nearly agree.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct StickSandwich {
    static constexpr Facts facts{
        .computes = "Stick sandwich: two black bars closing at nearly the same price around a white bar.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<StickSandwich, IndicatorError> create(const Args&) { return StickSandwich{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // The middle bar is held by its low, so even its shadow must stay above the first close.
        // The last close may differ either way by a tenth of the first range: 0.5 for a range of
        // 5.
        return b1.c < b1.o && b2.c > b2.o && b3.c < b3.o && b2.l > b1.c &&
                       std::fabs(b3.c - b1.c) <= 0.1 * b1.range()
                   ? 1.0
                   : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StickSandwich);
