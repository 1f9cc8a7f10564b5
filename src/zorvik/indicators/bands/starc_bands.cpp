/*
 * Combines two separately sized states, a simple average of closes for the centre and an average
 * true range for the width. Both take every bar, and a channel appears once the slower one is
 * ready.
 */
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/sma.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct StarcBands {
    static constexpr Facts facts{
        .computes = "STARC bands: the close's simple average plus and minus a multiple of the average true range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "sma_period", "SMA length of the close, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "atr_period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "band width in average true ranges, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the valid bar numbered the larger of the two periods",
    };
    static constexpr bool fused = true;

    static Result<StarcBands, IndicatorError> create(const Args& a) {
        if (!(a.f(2) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        // Both states are constructed directly below, without an error result, so their periods
        // are checked beforehand.
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        return StarcBands{SmaState(a.n(0)), AtrState(a.n(1)), a.f(2)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        auto mid = sma.update(b.close);
        auto atr_value = atr.update(b);
        // Tested only after both updates, so the faster state keeps moving while the other fills.
        // With periods 5 and 15 the first value comes at bar 15, from the average of bars 11 to
        // 15.
        if (!mid || !atr_value) return std::nullopt;
        return publish_channel(out, around(*mid, *atr_value * multiplier));
    }
    uint64_t warmup() const { return std::max(sma.warmup(), atr.period()); }

    SmaState sma;
    AtrState atr;
    double multiplier;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StarcBands);
