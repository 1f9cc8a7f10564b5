/*
 * Pairs each bar's height with a width relative to recent volume. The volume goes into the width
 * average before anything is written, and a step without a width leaves both outputs unset. Height
 * needs no history, so the average alone sets the warmup.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_width.h"

namespace zorvik::types {

struct Equivolume {
    static constexpr Facts facts{
        .computes = "Equivolume bar: the bar's height (high - low) with a width of its volume over the average "
                    "volume of the last `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the volume average, 1 to MAX_PERIOD"}},
        .outputs = {"height", "width"},
        .first = "at the period-th bar",
    };

    static Result<Equivolume, IndicatorError> create(const Args& a) {
        ZV_TRY(VolumeWidth w, VolumeWidth::create(a.n(0)));
        return Equivolume{w};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto w = width.update(b.volume);
        if (!w) return std::nullopt;
        double height = b.high - b.low;
        out.set<0>(height);
        out.set<1>(*w);
        // Same value as output 0; a flat bar gives 0.0 here but still has a width.
        return height;
    }
    uint64_t warmup() const { return width.warmup(); }

    VolumeWidth width;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Equivolume);
