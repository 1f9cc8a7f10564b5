// A bar that would carry an average beyond the largest double is refused whole,
// so the two averages always move together.
#include "zorvik/kit/type.h"
#include "zorvik/steps/smma.h"

namespace zorvik::types {

// Splits each change of volume into a gain and a loss, smooths both over the same period, and
// gives the gain's share of their total in percent.
struct VolumeRsi {
    static constexpr Facts facts{
        .computes = "RSI of the volume: rises and falls of the volume, each averaged by (x + avg (n - 1)) / n after "
                    "a mean seed; 50 when both averages are 0.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "smoothing period, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<VolumeRsi, IndicatorError> create(const Args& a) {
        ZV_TRY(SmmaState avg, SmmaState::create(a.n(0)));
        return VolumeRsi{std::nullopt, avg, avg};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_volume) {
            prev_volume = b.volume;
            return std::nullopt;
        }
        double change = b.volume - *prev_volume;
        double gain = change > 0.0 ? change : 0.0;
        // Stored as a positive size: a fall from 130 to 100 gives loss 30 and gain 0.
        double loss = change < 0.0 ? -change : 0.0;
        // If the gain advances but the loss fails, only the copies have changed. prev_volume is
        // kept too, so the next change is measured from the last accepted bar.
        SmmaState next_gain = avg_gain, next_loss = avg_loss;
        if (!next_gain.advance(gain) || !next_loss.advance(loss)) return std::nullopt;
        prev_volume = b.volume;
        avg_gain = next_gain;
        avg_loss = next_loss;
        // One test serves for both, since they start alike and advance on the same bars.
        if (!avg_gain.value()) return std::nullopt;
        double g = *avg_gain.value();
        double total = g + *avg_loss.value();
        // Averages of 3 for gains and 1 for losses give 3 / 4 * 100 = 75.
        return total == 0.0 ? 50.0 : (g / total) * 100.0;
    }
    uint64_t warmup() const { return avg_gain.period() + 1; }

    std::optional<double> prev_volume{};
    SmmaState avg_gain{};
    SmmaState avg_loss{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumeRsi);
