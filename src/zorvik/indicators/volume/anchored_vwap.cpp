/*
 * Keeps a volume-weighted average price over all bars since the object was created; sums is never
 * reset here, so a new anchor needs a new object.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/vwap.h"

namespace zorvik::types {

struct AnchoredVwap {
    static constexpr Facts facts{
        .computes = "Volume-weighted average of the typical price anchored at the first bar the object receives.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar with volume",
    };

    static Result<AnchoredVwap, IndicatorError> create(const Args&) { return AnchoredVwap{}; }
    std::optional<double> step(const CheckedCandle& b) {
        // Added before the value is read, so the current bar counts.
        sums.add(b);
        return sums.value();
    }

    VwapSums sums{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(AnchoredVwap);
