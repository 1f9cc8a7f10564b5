/*
 * Selects the shared value-area behaviour with bounds at the outer bin edges; a fraction outside
 * (0, 1] is refused as InvalidPeriod.
 */
#include "zorvik/indicators/profiles/value_area.h"

namespace zorvik::types {

struct ValueArea : ValueAreaType<ValueArea, false, ErrorKind::InvalidPeriod> {
    static constexpr Facts facts = ValueAreaType::facts.computing(
        "Value area: the point of control of the last `period` bars' volume profile and the edges of the bins "
        "holding `value_area_pct` of the volume.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(ValueArea);
