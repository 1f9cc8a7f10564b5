/*
 * Judges each bar alone, keeping nothing between calls, and leaves the shape test to the shared
 * candle rules.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct InvertedHammer {
    static constexpr Facts facts{
        .computes = "Inverted hammer: a long upper shadow over a small body (no trend context).",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<InvertedHammer, IndicatorError> create(const Args&) { return InvertedHammer{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        if (!(r > 0.0)) return 0.0;
        // A bar without a body scores 0.0 before the shared rule sees it, so a bar that opens and
        // closes at one price cannot match.
        if (s.body() == 0.0) return 0.0;
        return CandleRules::inverted_hammer(s) ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(InvertedHammer);
