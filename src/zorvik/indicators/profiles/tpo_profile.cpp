// Time-price opportunity profile of the last `period` bars: the price range
// its time histogram (bars per price) spans.
#include "zorvik/indicators/profiles/range_profile.h"

namespace zorvik::types {

struct TpoProfile : RangeProfileType<TpoProfile> {};

}  // namespace zorvik::types

ZORVIK_TYPE(TpoProfile);
