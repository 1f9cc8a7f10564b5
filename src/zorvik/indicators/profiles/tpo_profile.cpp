/*
 * Gives the shared price-range behaviour its own type name and description; step outputs a low and
 * a high, not a histogram.
 */
#include "zorvik/indicators/profiles/range_profile.h"

namespace zorvik::types {

struct TpoProfile : RangeProfileType<TpoProfile> {
    static constexpr Facts facts = RangeProfileType::facts.computing(
        "Time-price opportunity profile of the last `period` bars: the price range its time histogram (bars per "
        "price) spans.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(TpoProfile);
