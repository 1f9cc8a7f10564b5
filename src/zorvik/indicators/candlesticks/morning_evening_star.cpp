/*
 * Scores a three-bar reversal, 1.0 upward and -1.0 downward, judging size by comparing the bodies
 * with each other instead of with their ranges.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct MorningEveningStar {
    static constexpr Facts facts{
        .computes = "Morning star (+1) and evening star (-1): a long body, a small star gapping away from its "
                    "close, and a long body of the other colour closing well into the first.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<MorningEveningStar, IndicatorError> create(const Args&) { return MorningEveningStar{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        const double bl2 = twice(b2.body_len());
        // Both outer bodies must be at least twice the middle one. A middle body of zero makes
        // that limit zero, so the outer two are checked for zero on their own.
        if (b1.body() == 0.0 || b3.body() == 0.0 || !(b1.body_len() >= bl2) || !(b3.body_len() >= bl2)) return 0.0;
        // After a black body from 110 to 100, the star's body must lie below 100 and the third bar
        // close above 103.
        if (b1.c < b1.o && b2.body_top() < b1.c && b3.c > b3.o && b3.c > b1.c + 0.3 * b1.body_len()) return 1.0;
        if (b1.c > b1.o && b2.body_bottom() > b1.c && b3.c < b3.o && b3.c < b1.c - 0.3 * b1.body_len()) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MorningEveningStar);
