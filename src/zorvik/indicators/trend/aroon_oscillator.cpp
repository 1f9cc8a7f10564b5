/*
 * Runs the same kind of Aroon core on highs and lows but reduces its pair to one difference.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/aroon.h"

namespace zorvik::types {

struct AroonOscillator {
    static constexpr Facts facts{
        .computes = "Aroon oscillator: Aroon up less Aroon down, from -100 to +100.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "look-back in bars, 1 to MAX_PERIOD"}},
        .first = "at the (period + 1)-th valid bar",
    };

    static Result<AroonOscillator, IndicatorError> create(const Args& a) {
        ZV_TRY(AroonCore c, AroonCore::create(a.n(0)));
        return AroonOscillator{c};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto v = core.update(b.high, b.low);
        if (!v) return std::nullopt;
        // An up value of 80 and a down value of 30 give 50; a negative result means the low is the
        // more recent extreme.
        return v->up - v->down;
    }
    uint64_t warmup() const { return core.warmup(); }

    AroonCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AroonOscillator);
