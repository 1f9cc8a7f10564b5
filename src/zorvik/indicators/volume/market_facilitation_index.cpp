/*
 * Divides a bar's range by its volume, with no state, so a skipped bar has no effect on later
 * ones.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct MarketFacilitationIndex {
    static constexpr Facts facts{
        .computes = "Market facilitation index: the bar's range per unit of volume; a bar without volume yields "
                    "nothing.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar with volume",
    };

    static Result<MarketFacilitationIndex, IndicatorError> create(const Args&) { return MarketFacilitationIndex{}; }
    std::optional<double> step(const CheckedCandle& b) {
        // Volume is the divisor below. A range of 3 on volume 1500 gives 0.002.
        if (b.volume == 0.0) return std::nullopt;
        return (b.high - b.low) / b.volume;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(MarketFacilitationIndex);
