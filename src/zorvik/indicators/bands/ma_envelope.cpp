/*
 * Scales a running average of the closes up and down by one fixed fraction, so the width follows
 * the price level and not its volatility. The average is the only state, and its warm-up is the
 * indicator's.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct MaEnvelope {
    static constexpr Facts facts{
        .computes = "Moving-average envelope: the close's simple average and bands a fixed fraction above and below "
                    "it.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes averaged, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "fraction", "band distance as a fraction of the average (0.025 = 2.5 %), > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<MaEnvelope, IndicatorError> create(const Args& a) {
        // NaN fails this comparison as well. There is no upper limit on the fraction.
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(SmaState s, SmaState::create(a.n(0)));
        return MaEnvelope{s, a.f(1)};
    }
    std::optional<double> step(double close, Outs<3>& out) {
        auto m = sma.update(close);
        if (!m) return std::nullopt;
        // An average of 200 with fraction 0.025 gives 200 * 1.025 = 205 above and 200 * 0.975 =
        // 195 below.
        return publish_channel(out, {*m * (fraction + 1.0), *m, *m * (1.0 - fraction)});
    }
    uint64_t warmup() const { return sma.warmup(); }

    SmaState sma;
    double fraction;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MaEnvelope);
