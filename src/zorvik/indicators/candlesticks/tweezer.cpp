/*
 * Compares two neighbouring bars by their lows and then their highs, with step passing rule to the
 * two-bar window that supplies both.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Tweezer {
    static constexpr Facts facts{
        .computes = "Tweezer bottom (+1) and top (-1): matching lows, else matching highs, within a relative "
                    "tolerance of 0.001.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };
    static constexpr double tolerance = 0.001;

    static Result<Tweezer, IndicatorError> create(const Args&) { return Tweezer{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        // The order decides ties: a pair that matches at both ends returns 1.0 here and never
        // reaches the test of the highs.
        if (relative_match(b.l, p.l, tolerance)) return 1.0;
        if (relative_match(b.h, p.h, tolerance)) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Tweezer);
