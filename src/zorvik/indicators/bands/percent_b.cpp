/*
 * Expresses the newest close as a position between the Bollinger bands, 0 at the lower and 1 at
 * the upper, using a window that already includes that close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/bollinger.h"

namespace zorvik::types {

struct PercentB {
    static constexpr Facts facts{
        .computes = "Percent B: where the close lies between the lower and upper band, 0.5 for bands of zero width.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width in standard deviations, > 0"}},
        .first = "at the period-th close",
    };

    static Result<PercentB, IndicatorError> create(const Args& a) {
        ZV_TRY(BollingerCore core, make_bollinger_core(a.n(0), a.f(1)));
        return PercentB{core};
    }
    std::optional<double> step(double close) {
        auto b = core.update(close);
        if (!b) return std::nullopt;
        double spread = b->upper - b->lower;
        // Equal closes can leave no spread to divide by; the middle position stands in for the
        // quotient.
        if (spread == 0.0) return 0.5;
        // The result is not clamped: with bands at 90 and 110, a close of 115 gives 25 / 20 =
        // 1.25.
        return (close - b->lower) / spread;
    }
    uint64_t warmup() const { return core.period(); }

    BollingerCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PercentB);
