/*
 * Looks for a gap between two opposite bars but takes the sign from the longer body, so an upward
 * gap can score -1.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct KickingByLength {
    static constexpr Facts facts{
        .computes = "Kicking by length: the kicking gap, signed by the colour of the longer body (a tie goes to the "
                    "previous bar's colour).",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<KickingByLength, IndicatorError> create(const Args&) { return KickingByLength{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        if (!CandleRules::kicking_bodies(p, b)) return 0.0;
        // The white bar must be strictly longer to give 1.0; equal bodies give -1.0, the colour of
        // the earlier black bar.
        if (b.c > b.o && p.c < p.o && b.l > p.h) return b.body_len() > p.body_len() ? 1.0 : -1.0;
        // Here the earlier bar is the white one, so >= lets a tie give 1.0.
        if (p.c > p.o && b.c < b.o && b.h < p.l) return p.body_len() >= b.body_len() ? 1.0 : -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(KickingByLength);
