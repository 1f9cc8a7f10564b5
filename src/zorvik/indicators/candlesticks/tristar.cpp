/*
 * Scores three dojis in a row as a turn: -1.0 when the middle one sits above its neighbours, 1.0
 * when below, 0.0 otherwise. step runs rule through the three-bar window and keeps the result in
 * last_value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Tristar {
    static constexpr Facts facts{
        .computes = "Tristar: three dojis, the middle one gapping away from the first and the third turning back.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<Tristar, IndicatorError> create(const Args&) { return Tristar{}; }
    std::optional<double> step(const CheckedCandle& bar) {
        // Only accepted bars reach the step: a refused bar keeps last_value.
        std::optional<double> v = bars.judge(bar, rule);
        last_value = v;
        return v;
    }
    uint64_t warmup() const { return 3; }
    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        if (!(b1.doji() && b2.doji() && b3.doji())) return 0.0;
        // The gap is strict and between bodies, not wicks: over a first body ending at 104, a
        // middle body starting at 104 fails. The third body only needs a lower top, so it may
        // overlap the middle one.
        if (b2.body_bottom() > b1.body_top() && b3.body_top() < b2.body_top()) return -1.0;
        if (b2.body_top() < b1.body_bottom() && b3.body_bottom() > b2.body_bottom()) return 1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
    std::optional<double> last_value;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Tristar);
