/*
 * Judges five swing pivots at a time, using the kind of the newest one to choose between the
 * upright and the inverse pattern.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct HeadAndShoulders {
    static constexpr Facts facts{
        .computes = "Head and shoulders (-1) and its inverse (+1): matching shoulders and matching necklines around "
                    "a head beyond both shoulders.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fifth swing pivot (5 percent reversals)",
    };

    static Result<HeadAndShoulders, IndicatorError> create(const Args&) { return HeadAndShoulders{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<5>& p) {
        const double p1 = p.price(1), p2 = p.price(2), p3 = p.price(3), p4 = p.price(4), p5 = p.price(5);
        // Pivots 1 and 5 are the shoulders, 2 and 4 the neckline, and 3 the head. With 100, 90,
        // 110, 91, 101 the pairs to match are 100 with 101 and 90 with 91.
        const bool frame = swings_match(p1, p5) && swings_match(p2, p4);
        if (p.last_is_high()) return frame && p3 > p1 && p3 > p5 ? -1.0 : 0.0;
        // The newest pivot is a low here, so the head must lie strictly below both shoulders.
        return frame && p3 < p1 && p3 < p5 ? 1.0 : 0.0;
    }

    SwingPattern<5> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HeadAndShoulders);
