/*
 * Adds every rise and fall of the close to two running totals and turns their ratio into an RSI.
 * Nothing ever leaves the totals, so each new change weighs less as they grow.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct AnchoredRsi {
    static constexpr Facts facts{
        .computes = "RSI over every change since the first close: 100 - 100 / (G / L + 1) with G and L the sums of "
                    "all gains and losses.",
        .reads = Reads::Close,
        .first = "at the second close",
    };

    static Result<AnchoredRsi, IndicatorError> create(const Args&) { return AnchoredRsi{}; }
    std::optional<double> step(double close) {
        if (!prev) {
            prev = close;
            return std::nullopt;
        }
        double change = close - *prev;
        prev = close;
        if (change > 0.0) gain_sum += change;
        else if (change < 0.0) loss_sum += -change;
        // Closes 10, 13, 12 give gains 3 and losses 1, so 100 - 100 / 4 = 75. Without losses the
        // ratio has no divisor: the result is 100 after any gain, else 50.
        if (loss_sum != 0.0) last = 100.0 - 100.0 / (gain_sum / loss_sum + 1.0);
        else last = gain_sum != 0.0 ? 100.0 : 50.0;
        return last;
    }
    uint64_t warmup() const { return 2; }

    std::optional<double> prev;
    std::optional<double> last;
    double gain_sum = 0.0;
    double loss_sum = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AnchoredRsi);
