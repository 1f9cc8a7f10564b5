/*
 * Runs a volume total whose sign follows the last clear move of the close. The first bar just
 * stores its close; each later bar may reset the direction, then adds its volume with that sign.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TradeVolumeIndex {
    static constexpr Facts facts{
        .computes = "Trade volume index: the volume added in the direction of the last close change larger than the "
                    "minimum tick (the direction holds through smaller changes).",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Float, "min_tick", "smallest close change that sets the direction, >= 0"}},
        .first = "at the second bar",
    };

    static Result<TradeVolumeIndex, IndicatorError> create(const Args& a) {
        double min_tick = a.f(0);
        if (min_tick < 0.0)
            return Err<IndicatorError>{invalid_parameter("trade volume index min_tick must be finite and non-negative")};
        TradeVolumeIndex t;
        t.min_tick = min_tick;
        return t;
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_close) {
            prev_close = b.close;
            return std::nullopt;
        }
        double change = b.close - *prev_close;
        // A change equal to min_tick does not count. With min_tick 0.5, closes 10, 10.5, 11.25 and
        // 11 give directions 0, +1 and +1: the small fall still adds volume.
        if (change > min_tick) direction = 1.0;
        else if (change < -min_tick) direction = -1.0;
        tvi = tvi + b.volume * direction;
        prev_close = b.close;
        return tvi;
    }
    uint64_t warmup() const { return 2; }

    std::optional<double> prev_close{};
    double min_tick = 0.0;
    // Zero until the first large enough move, so volume before it leaves the total at 0.0.
    double direction = 0.0;
    double tvi = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TradeVolumeIndex);
