/*
 * Keeps a window of three candles and lets rule classify them by body share and colour. The result
 * is -1, 0 or +1 once the window can be judged.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct TowerTopBottom {
    static constexpr Facts facts{
        .computes = "Tower top (-1) and bottom (+1): a tall bar, a small bar, then a tall bar of the other colour.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<TowerTopBottom, IndicatorError> create(const Args&) { return TowerTopBottom{}; }
    std::optional<double> step(const CheckedCandle& bar) {
        std::optional<double> v = bars.judge(bar, rule);
        // Stored only when there is a judgement, so last_value stays empty through the warm-up.
        if (v) last_value = v;
        return v;
    }
    uint64_t warmup() const { return 3; }

    // Tall: a positive range with a body of at least half of it. Small: no
    // range, or a body of at most 0.3 of it.
    static bool tall(const CandleShape& s) {
        const double r = s.range();
        // The range test comes first to keep the division from a zero range. A body of 6 in a
        // range of 10 is tall, 2 is small, and 4 is neither.
        return r > 0.0 && s.body_len() / r >= 0.5;
    }
    static bool small(const CandleShape& s) {
        const double r = s.range();
        return r <= 0.0 || s.body_len() / r <= 0.3;
    }
    static double rule(const CandleBars<3>& w) {
        const CandleShape q = w.bar(1), p = w.bar(2), c = w.bar(3);
        if (!(tall(q) && small(p) && tall(c))) return 0.0;
        // A tall bar has a body, so a first bar that does not close above its open has closed
        // below it.
        if (!(q.c > q.o) && c.c > c.o) return 1.0;
        if (q.c > q.o && !(c.c > c.o)) return -1.0;
        // Both tall bars have the same colour.
        return 0.0;
    }

    CandleWindow<3> bars;
    std::optional<double> last_value;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TowerTopBottom);
