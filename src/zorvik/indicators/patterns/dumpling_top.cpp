/*
 * Passes each close to a RoundedTurn and maps its yes-or-no verdict to -1 or 0, giving no value
 * until there is a verdict.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rounded_turn.h"

namespace zorvik::types {

struct DumplingTop {
    static constexpr Facts facts{
        .computes = "Dumpling top: a rounded top over `period` closes; -1 when the close has fallen below the "
                    "window's highest close and its oldest close, the highest lying away from both ends of the "
                    "window.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "closes in the window, 5 to MAX_PERIOD"}},
        .first = "at the period-th valid bar",
    };

    static Result<DumplingTop, IndicatorError> create(const Args& a) {
        ZV_TRY(RoundedTurn<GreaterKeepsOldest> t,
               RoundedTurn<GreaterKeepsOldest>::create(a.n(0), "dumpling top needs period >= 5"));
        // Aggregate initialisation follows field order, so last_value must stay declared before
        // turn.
        return DumplingTop{std::nullopt, t};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        std::optional<bool> top = turn.step(bar.close);
        // No verdict is not the same as a false one: this returns nothing and leaves last_value
        // alone, while false yields a real 0.
        if (!top) return std::nullopt;
        last_value = *top ? -1.0 : 0.0;
        return last_value;
    }
    uint64_t warmup() const { return turn.period(); }

    std::optional<double> last_value;
    RoundedTurn<GreaterKeepsOldest> turn;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DumplingTop);
