/*
 * Takes the three lines of an Alligator state and reports the gaps between neighbours as two bars
 * around zero. The periods are checked by the state in create, and step gives nothing until the
 * state yields its lines. The upper gap is also the step's value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/alligator.h"

namespace zorvik::types {

struct GatorOscillator {
    static constexpr Facts facts{
        .computes = "Gator oscillator: the distances between the Alligator's lines, the jaw to teeth gap above zero "
                    "and the teeth to lips gap below it.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "jaw", "jaw SMMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "teeth", "teeth SMMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "lips", "lips SMMA period, 1 to MAX_PERIOD"}},
        .outputs = {"upper", "lower"},
        .first = "at the bar of the longest period",
    };

    static Result<GatorOscillator, IndicatorError> create(const Args& a) {
        ZV_TRY(AlligatorState s, AlligatorState::create(a.n(0), a.n(1), a.n(2)));
        return GatorOscillator{s};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<2>& out) {
        auto lines = s.update(bar.high, bar.low);
        if (!lines) return std::nullopt;
        auto [jaw, teeth, lips] = *lines;
        double upper = std::fabs(jaw - teeth);
        // The minus sign is outside the absolute value, so this is zero or below. Jaw 10, teeth 12
        // and lips 11 give upper 2 and lower -1.
        double lower = -std::fabs(teeth - lips);
        out.set<0>(upper);
        out.set<1>(lower);
        return upper;
    }
    uint64_t warmup() const { return s.warmup_period(); }

    AlligatorState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GatorOscillator);
