/*
 * Reduces the Bollinger bands to one number, their distance apart relative to the mean, so bands
 * of 110 and 90 around 100 give 20 / 100 = 0.2.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/bollinger.h"

namespace zorvik::types {

struct BollingerBandwidth {
    static constexpr Facts facts{
        .computes = "Bollinger bandwidth: (upper - lower) / middle, 0.0 for a zero middle band.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width in standard deviations, > 0"}},
        .first = "at the period-th close",
    };

    static Result<BollingerBandwidth, IndicatorError> create(const Args& a) {
        ZV_TRY(BollingerCore core, make_bollinger_core(a.n(0), a.f(1)));
        return BollingerBandwidth{core};
    }
    std::optional<double> step(double close) {
        auto b = core.update(close);
        if (!b) return std::nullopt;
        // A zero mean would make the division below meaningless. The test follows the empty check,
        // so 0.0 is not reported while the window is still filling.
        if (b->middle == 0.0) return 0.0;
        return (b->upper - b->lower) / b->middle;
    }
    uint64_t warmup() const { return core.period(); }

    BollingerCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(BollingerBandwidth);
