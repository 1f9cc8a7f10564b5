// ATR bands: the close plus and minus a multiple of the average true range.
#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct AtrBands {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "band width in average true ranges, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<AtrBands, IndicatorError> create(const Args& a) {
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return AtrBands{s, a.f(1)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        auto atr_value = atr.update(b);
        if (!atr_value) return std::nullopt;
        return publish_channel(out, around(b.close, *atr_value * multiplier));
    }
    uint64_t warmup() const { return atr.period(); }

    AtrState atr;
    double multiplier;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AtrBands);
