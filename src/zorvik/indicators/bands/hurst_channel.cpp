/*
 * Places bands around the average close at a distance set by the window's full high-to-low range.
 * Two extreme windows and the average share one length and advance on every bar, so the average's
 * readiness stands for all three.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/sma.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct HurstChannel {
    static constexpr Facts facts{
        .computes = "Hurst channel: the close's simple average plus and minus k times the range (highest high less "
                    "lowest low) of the last `period` valid bars.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width as a fraction of the window's range, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th valid bar",
    };

    static Result<HurstChannel, IndicatorError> create(const Args& a) {
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        // The average's create runs before the windows are sized, so a period it refuses never
        // reaches them.
        ZV_TRY(SmaState s, SmaState::create(a.n(0)));
        auto len = static_cast<std::size_t>(a.n(0));
        return HurstChannel{MonotonicWindow<GreaterKeepsOldest>(len), MonotonicWindow<LessKeepsOldest>(len), s, a.f(1)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        // Both pushes come before the early return; otherwise the bars of the warm-up would be
        // absent from the first range.
        highs.push(b.high);
        lows.push(b.low);
        auto m = sma.update(b.close);
        if (!m) return std::nullopt;
        // A highest high of 108, a lowest low of 100 and k = 0.5 give a width of 4, so an average
        // of 105 yields 109 and 101.
        return publish_channel(out, around(*m, k * (highs.value() - lows.value())));
    }
    uint64_t warmup() const { return sma.warmup(); }

    MonotonicWindow<GreaterKeepsOldest> highs;
    MonotonicWindow<LessKeepsOldest> lows;
    SmaState sma;
    double k;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HurstChannel);
