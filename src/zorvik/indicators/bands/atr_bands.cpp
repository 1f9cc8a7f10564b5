/*
 * Centres a channel on the newest close itself, not on an average of closes, and takes the half
 * width from an AtrDistance. That state receives both the period and the multiplier at creation,
 * so errors in either are reported from there.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/atr_distance.h"

namespace zorvik::types {

struct AtrBands {
    static constexpr Facts facts{
        .computes = "ATR bands: the close plus and minus a multiple of the average true range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "band width in average true ranges, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<AtrBands, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrDistance d, AtrDistance::create(a.n(0), a.f(1)));
        return AtrBands{d};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        auto width = atr.update(b);
        if (!width) return std::nullopt;
        // The multiplier is already inside the width: a close of 100 and a width of 3 give 103,
        // 100 and 97.
        return publish_channel(out, around(b.close, *width));
    }
    uint64_t warmup() const { return atr.period(); }

    AtrDistance atr;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AtrBands);
