/*
 * Selects the shared value-area behaviour with bounds at bin centres; a fraction outside (0, 1] is
 * refused as InvalidParameter.
 */
#include "zorvik/indicators/profiles/value_area.h"

namespace zorvik::types {

struct CompositeProfile : ValueAreaType<CompositeProfile, true, ErrorKind::InvalidParameter> {
    static constexpr Facts facts = ValueAreaType::facts.computing(
        "Composite profile: the value area of the last `period` bars with its bounds at the centres of its "
        "outermost bins.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(CompositeProfile);
