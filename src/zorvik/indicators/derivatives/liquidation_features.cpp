/*
 * Splits the liquidations of one derivatives tick into five outputs without keeping state.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct LiquidationFeatures {
    static constexpr Facts facts{
        .computes = "Liquidation features: long and short liquidations, their difference, total and imbalance.",
        .reads = Reads::Deriv,
        .outputs = {"long", "short", "net", "total", "imbalance"},
        .first = "at the first derivatives tick",
    };

    static Result<LiquidationFeatures, IndicatorError> create(const Args&) { return LiquidationFeatures{}; }
    std::optional<double> step(const StepInput& in, Outs<5>& out) {
        if (!in.deriv) return std::nullopt;
        const double l = in.deriv->long_liquidation, s = in.deriv->short_liquidation;
        out.set<0>(l);
        out.set<1>(s);
        out.set<2>(l - s);
        out.set<3>(l + s);
        // Lies between -1 and 1 for non-negative amounts: 30 long and 10 short give 20 / 40 = 0.5.
        // A tick without liquidations gives 0 instead of 0 / 0.
        out.set<4>(l + s == 0.0 ? 0.0 : (l - s) / (l + s));
        return l;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(LiquidationFeatures);
