/*
 * Changes only the description; creation, stepping and warm-up come from the RangeProfileType
 * base.
 */
#include "zorvik/indicators/profiles/range_profile.h"

namespace zorvik::types {

struct VolumeProfile : RangeProfileType<VolumeProfile> {
    static constexpr Facts facts = RangeProfileType::facts.computing(
        "Volume profile of the last `period` bars: the price range its volume histogram spans.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumeProfile);
