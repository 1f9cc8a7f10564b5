/*
 * Selects the Combo rules for CountdownType, which supplies creation, stepping and warmup; the
 * struct itself adds just the summary text.
 */
#include "zorvik/indicators/td/countdown_type.h"

namespace zorvik::types {

struct TdCombo : CountdownType<TdCombo, TdCountdownCore::Rules::Combo> {
    static constexpr Facts facts = CountdownType::facts.computing(
        "TD combo: the signed countdown under the combo rules (each counted bar also beyond the previous bar), "
        "following the last completed setup.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdCombo);
