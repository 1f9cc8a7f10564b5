/*
 * Gives each bar a signed body and a width relative to recent volume. A step feeds the volume to
 * the width average first and stops if that has no value yet, so body and width start on the same
 * bar. The average is the sole state carried between bars.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_width.h"

namespace zorvik::types {

struct CandleVolume {
    static constexpr Facts facts{
        .computes = "Candle-volume bar: the signed body with a width of the bar's volume over the average volume of "
                    "the last `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the volume average, 1 to MAX_PERIOD"}},
        .outputs = {"body", "width"},
        .first = "at the period-th bar",
    };

    static Result<CandleVolume, IndicatorError> create(const Args& a) {
        ZV_TRY(VolumeWidth w, VolumeWidth::create(a.n(0)));
        return CandleVolume{w};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto w = width.update(b.volume);
        if (!w) return std::nullopt;
        double body = b.close - b.open;
        out.set<0>(body);
        out.set<1>(*w);
        // The step's own value repeats output 0; the width goes out through slot 1 alone.
        return body;
    }
    uint64_t warmup() const { return width.warmup(); }

    VolumeWidth width;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CandleVolume);
