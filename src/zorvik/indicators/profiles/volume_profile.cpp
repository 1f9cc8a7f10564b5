// Volume profile of the last `period` bars: the price range its volume
// histogram spans.
#include "zorvik/indicators/profiles/range_profile.h"

namespace zorvik::types {

struct VolumeProfile : RangeProfileType<VolumeProfile> {};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumeProfile);
