/*
 * Checks that a doji's open and close lie within the previous body, then takes the sign from that
 * previous bar, as the doji has no useful colour.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct HaramiCross {
    static constexpr Facts facts{
        .computes = "Harami cross: a doji within the body of a previous bar that is not a doji; +1 after a black "
                    "bar, -1 otherwise.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<HaramiCross, IndicatorError> create(const Args&) { return HaramiCross{}; }
    std::optional<double> step(const CheckedCandle& bar) {
        std::optional<double> v = bars.judge(bar, rule);
        last_value = v;
        return v;
    }
    uint64_t warmup() const { return 2; }
    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        const double lo = p.body_bottom();
        const double hi = p.body_top();
        if (!(b.o >= lo && b.o <= hi && b.c >= lo && b.c <= hi)) return 0.0;
        // The previous bar must not be a doji, because the return below treats whatever is not
        // black as white. A previous body of 100 to 90 and a doji at 95 give 1.
        if (!b.doji() || p.doji()) return 0.0;
        return p.c < p.o ? 1.0 : -1.0;
    }

    CandleWindow<2> bars;
    std::optional<double> last_value;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HaramiCross);
