/*
 * Follows an inside bar with a move out of its range and signs the result against that move: 1
 * after a downward one, -1 after an upward one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Hikkake {
    static constexpr Facts facts{
        .computes = "Hikkake: an inside bar followed by a false breakout of its range.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<Hikkake, IndicatorError> create(const Args&) { return Hikkake{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        if (!(b2.h < b1.h && b2.l > b1.l)) return 0.0;
        // High and low must both shift. After an inside bar of 95 to 105, a bar of 92 to 103 gives
        // 1, while 92 to 107 gives 0.
        if (b3.h < b2.h && b3.l < b2.l) return 1.0;
        if (b3.l > b2.l && b3.h > b2.h) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Hikkake);
