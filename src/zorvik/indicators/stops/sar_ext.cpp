/*
 * Validates eight settings, builds a ParabolicSar with separate long and short accelerations, and
 * puts the current side into the sign of the result. The tracker holds all state between bars;
 * step only forwards the high and low and then signs what comes back.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/parabolic_sar.h"

namespace zorvik::types {

struct SarExt {
    static constexpr Facts facts{
        .computes = "Extended parabolic stop and reverse: separate long and short acceleration, a start value that "
                    "can force the first side, an offset at each reversal, and a signed result (negative while "
                    "short).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Float, "start_value", "0 lets the first two bars pick the side; > 0 starts long there, "
                                                     "< 0 starts short at its magnitude"},
                   {ParamKind::Float, "offset_on_reverse", "share of the stop added away from price at a reversal, >= 0"},
                   {ParamKind::Float, "af_init_long", "first long acceleration, > 0 and <= af_max_long"},
                   {ParamKind::Float, "af_long", "long acceleration step, > 0"},
                   {ParamKind::Float, "af_max_long", "largest long acceleration, > 0"},
                   {ParamKind::Float, "af_init_short", "first short acceleration, > 0 and <= af_max_short"},
                   {ParamKind::Float, "af_short", "short acceleration step, > 0"},
                   {ParamKind::Float, "af_max_short", "largest short acceleration, > 0"}},
        .first = "at the second valid bar",
    };

    static Result<SarExt, IndicatorError> create(const Args& a) {
        double start_value = a.f(0), offset = a.f(1);
        // The start value may be negative or zero, so only NaN and infinities are refused here,
        // unlike the accelerations below.
        if (!std::isfinite(start_value)) return Err<IndicatorError>{non_positive_multiplier()};
        if (!std::isfinite(offset) || offset < 0.0) return Err<IndicatorError>{non_positive_multiplier()};
        ParabolicSar::Acceleration sides[2];
        for (int s = 0; s < 2; ++s) {
            // Three consecutive arguments per side: s = 0 reads indices 2, 3 and 4 for long, and s
            // = 1 reads 5, 6 and 7 for short. Reordering the params list in facts would break this
            // mapping.
            sides[s] = {a.f(2 + 3 * s), a.f(3 + 3 * s), a.f(4 + 3 * s)};
            if (!(sides[s].start > 0.0) || !(sides[s].step > 0.0) || !(sides[s].max > 0.0))
                return Err<IndicatorError>{non_positive_multiplier()};
            if (sides[s].start > sides[s].max)
                return Err<IndicatorError>{invalid_period("acceleration init must be <= max")};
        }
        return SarExt{ParabolicSar({sides[0], sides[1], start_value, offset, true})};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto stop = sar.update(b.high, b.low);
        if (!stop) return std::nullopt;
        // The side is read after the update, so the sign belongs to the stop just computed. A
        // short stop of 105 comes out as -105, and a reader that needs the price level must take
        // its sign into account.
        return sar.is_short() ? -*stop : *stop;
    }
    uint64_t warmup() const { return 2; }

    ParabolicSar sar;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SarExt);
