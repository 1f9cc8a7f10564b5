/*
 * Divides the close by the reference and feeds the one ratio to a moving average and an RSI kept
 * side by side. Results appear once both have a value, so the three outputs belong to the same
 * step.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/rsi.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct RelativeStrengthAB {
    static constexpr Facts facts{
        .computes = "Relative strength of the close against the reference: their ratio, with its simple average and "
                    "its RSI as outputs.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "ma_period", "steps in the ratio's average, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "rsi_period", "steps in the ratio's RSI, 1 to MAX_PERIOD"}},
        .outputs = {"ratio", "ratio_ma", "ratio_rsi"},
        .first = "at step max(ma_period, rsi_period + 1)",
    };

    static Result<RelativeStrengthAB, IndicatorError> create(const Args& a) {
        ZV_TRY(SmaState sma, SmaState::create(a.n(0)));
        ZV_TRY(RsiState rsi, RsiState::create(a.n(1)));
        return RelativeStrengthAB{sma, rsi};
    }
    std::optional<double> step(double x, double y, Outs<3>& out) {
        // A skipped step changes neither state.
        if (y == 0.0) return std::nullopt;
        const double ratio = x / y;
        if (!std::isfinite(ratio)) return std::nullopt;  // both steps must take it, or neither
        // Both updates run before either result is tested. Returning early on a missing average
        // would keep that ratio from the RSI, and the two would then cover different histories.
        const auto ma = average.update(ratio);
        const auto rsi = wilder_rsi_step(strength, ratio);
        if (!ma || !rsi) return std::nullopt;
        out.set<0>(ratio);
        out.set<1>(*ma);
        out.set<2>(*rsi);
        return ratio;
    }
    uint64_t warmup() const {
        // The slower side decides: ma_period 20 and rsi_period 14 give max(20, 15), so 20.
        return average.warmup() > strength.warmup() ? average.warmup() : strength.warmup();
    }

    SmaState average;
    RsiState strength;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RelativeStrengthAB);
