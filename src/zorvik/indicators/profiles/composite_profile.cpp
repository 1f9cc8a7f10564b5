// Composite profile: the value area of the last `period` bars with its bounds
// at the centres of its outermost bins.
#include "zorvik/indicators/profiles/value_area.h"

namespace zorvik::types {

struct CompositeProfile : ValueAreaType<CompositeProfile, true, ErrorKind::InvalidParameter> {};

}  // namespace zorvik::types

ZORVIK_TYPE(CompositeProfile);
