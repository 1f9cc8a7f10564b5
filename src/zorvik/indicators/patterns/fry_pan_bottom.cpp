/*
 * Passes each close to a RoundedTurn and maps its yes-or-no verdict to +1 or 0, giving no value
 * until there is a verdict.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rounded_turn.h"

namespace zorvik::types {

struct FryPanBottom {
    static constexpr Facts facts{
        .computes = "Frying pan bottom: a rounded bottom over `period` closes; +1 when the close has risen above "
                    "the window's lowest close and its oldest close, the lowest lying away from both ends of the "
                    "window.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "closes in the window, 5 to MAX_PERIOD"}},
        .first = "at the period-th valid bar",
    };

    static Result<FryPanBottom, IndicatorError> create(const Args& a) {
        ZV_TRY(RoundedTurn<LessKeepsOldest> t,
               RoundedTurn<LessKeepsOldest>::create(a.n(0), "frying pan bottom needs period >= 5"));
        // The initialisers go by field order, empty last_value first and the turn second, so
        // reordering the fields breaks this line.
        return FryPanBottom{std::nullopt, t};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        std::optional<bool> bottom = turn.step(bar.close);
        // Until the turn has a verdict nothing is stored or returned; afterwards a bar without the
        // pattern gives 0, not an empty result.
        if (!bottom) return std::nullopt;
        last_value = *bottom ? 1.0 : 0.0;
        return last_value;
    }
    uint64_t warmup() const { return turn.period(); }

    std::optional<double> last_value;
    RoundedTurn<LessKeepsOldest> turn;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FryPanBottom);
