/*
 * Adds each bar to running sums and then reads their value, so the result includes the current
 * bar; nothing here resets the sums.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/vwap.h"

namespace zorvik::types {

struct Vwap {
    static constexpr Facts facts{
        .computes = "Volume-weighted average of the typical price since the first bar.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar with volume",
    };

    static Result<Vwap, IndicatorError> create(const Args&) { return Vwap{}; }
    std::optional<double> step(const CheckedCandle& b) {
        sums.add(b);
        return sums.value();
    }

    VwapSums sums{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(Vwap);
