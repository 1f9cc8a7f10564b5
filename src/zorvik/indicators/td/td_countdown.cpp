/*
 * Selects the Sequential rules for CountdownType; creation, stepping and warmup come from that
 * base, and the struct itself adds just the summary text.
 */
#include "zorvik/indicators/td/countdown_type.h"

namespace zorvik::types {

struct TdCountdown : CountdownType<TdCountdown, TdCountdownCore::Rules::Sequential> {
    static constexpr Facts facts = CountdownType::facts.computing(
        "TD countdown: the signed countdown that follows the last completed setup, each counted bar closing beyond "
        "the bar `countdown_lookback` back and the final one qualified by the close of countdown bar length - 5.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdCountdown);
