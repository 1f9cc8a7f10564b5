/*
 * Checks three acceleration settings and hands highs and lows to a ParabolicSar, which holds all
 * the running state.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/parabolic_sar.h"

namespace zorvik::types {

struct Psar {
    static constexpr Facts facts{
        .computes = "Parabolic stop and reverse.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Float, "af_start", "first acceleration factor, > 0 and <= af_max"},
                   {ParamKind::Float, "af_step", "acceleration added per new extreme, > 0"},
                   {ParamKind::Float, "af_max", "largest acceleration factor, > 0"}},
        .first = "at the second valid bar",
    };

    static Result<Psar, IndicatorError> create(const Args& a) {
        double start = a.f(0), step = a.f(1), max = a.f(2);
        // Written as negated comparisons so that NaN is rejected too, which also makes the start
        // and max comparison below reliable.
        if (!(start > 0.0) || !(step > 0.0) || !(max > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        if (start > max) return Err<IndicatorError>{invalid_period("af_start must be <= af_max")};
        ParabolicSar::Acceleration acc{start, step, max};
        // Both sides share one acceleration. The two zeros and false fill the places where SarExt
        // passes its start value, its reversal offset and true.
        return Psar{ParabolicSar({acc, acc, 0.0, 0.0, false})};
    }
    std::optional<double> step(const CheckedCandle& b) { return sar.update(b.high, b.low); }
    uint64_t warmup() const { return 2; }

    ParabolicSar sar;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Psar);
