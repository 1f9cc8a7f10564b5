/*
 * Computes the RSI of the close, rescales it around zero and applies the Fisher transform, which
 * stretches values near the two ends. All state lives in the RSI.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/rsi.h"

namespace zorvik::types {

struct FisherRsi {
    static constexpr Facts facts{
        .computes = "Fisher transform of the RSI: 0.5 ln((1 + x) / (1 - x)) with x the RSI mapped to [-1, 1] and "
                    "held within +-0.999.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "RSI period, 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };
    static constexpr bool fused = true;

    static Result<FisherRsi, IndicatorError> create(const Args& a) {
        ZV_TRY(RsiState rsi, RsiState::create(a.n(0)));
        return FisherRsi{rsi};
    }
    std::optional<double> step(double close) {
        auto r = rsi.step(close);
        if (!r) return std::nullopt;
        double x = (*r - 50.0) / 50.0;
        // An RSI of exactly 0 or 100 would lead to the logarithm of zero or a division by zero.
        // The limits keep the result within about +-3.8.
        if (x < -0.999) x = -0.999;
        if (x > 0.999) x = 0.999;
        return 0.5 * std::log((1.0 + x) / (1.0 - x));
    }
    uint64_t warmup() const { return rsi.warmup(); }

    RsiState rsi;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FisherRsi);
