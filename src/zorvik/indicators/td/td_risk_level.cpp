/*
 * Follows runs of closes below or above an earlier close and remembers the most extreme bar of the
 * current run with its true range. When the run reaches the setup length, that bar gives a risk
 * level beyond its extreme. Levels outlive the run that set them, while the extremes are dropped
 * as soon as the run breaks.
 */
#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/steps/td_setup.h"

namespace zorvik::types {

struct TdRiskLevel {
    static constexpr Facts facts{
        .computes = "TD risk level: beyond the extreme bar of a completed setup by that bar's true range (buy: "
                    "below the lowest low; sell: above the highest high).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "lookback", "bars back to the compared close, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "setup_length", "count that completes a setup, >= 1"}},
        .outputs = {"buy_risk", "sell_risk"},
        .first = "once a setup of setup_length bars has completed (NaN for a level not yet set)",
    };

    struct Extreme {
        double price;
        double true_range;
    };

    static Result<TdRiskLevel, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        // Only the lookback goes through the period check; the setup length just has to be
        // nonzero.
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return TdRiskLevel{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           TdCloseLookback(a.n(0)), a.n(0), a.n(1), {}};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        std::optional<double> prev_close;
        // The previous close has to be read before prev_bar is overwritten below. This happens on
        // warm-up bars too, so the first counted bar already has a proper true range.
        if (prev_bar) prev_close = prev_bar->close;
        const double tr = true_range(b.high, b.low, prev_close);
        prev_bar = b;
        auto ref = closes.reference_then_push(b.close);
        if (!ref) return std::nullopt;
        switch (counts.step(b.close, *ref, setup_length)) {
            case TdSide::Below:
                // The strict comparison keeps the earlier bar, and its true range, when two lows
                // tie.
                if (!buy_extreme || buy_extreme->price > b.low) buy_extreme = Extreme{b.low, tr};
                sell_extreme.reset();
                // The level is recomputed on each further bar while the count stays at the setup
                // length or above, so a new low moves it. A low of 95 with a true range of 3 gives
                // 92.
                if (counts.buy >= setup_length) buy_risk = buy_extreme->price - buy_extreme->true_range;
                break;
            case TdSide::Above:
                if (!sell_extreme || sell_extreme->price < b.high) sell_extreme = Extreme{b.high, tr};
                buy_extreme.reset();
                if (counts.sell >= setup_length) sell_risk = sell_extreme->price + sell_extreme->true_range;
                break;
            case TdSide::Equal:
                // An equal close ends both runs but leaves the published levels in place.
                buy_extreme.reset();
                sell_extreme.reset();
                break;
        }
        if (!buy_risk && !sell_risk) return std::nullopt;
        // Once one side has a level, the other is reported as NaN until it gets its own, so the
        // returned buy level can be NaN.
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        out.set<0>(buy_risk.value_or(nan));
        out.set<1>(sell_risk.value_or(nan));
        return out[0];
    }
    uint64_t warmup() const { return lookback + 1; }

    std::optional<CheckedCandle> prev_bar;
    std::optional<Extreme> buy_extreme;
    std::optional<Extreme> sell_extreme;
    std::optional<double> buy_risk;
    std::optional<double> sell_risk;
    TdCloseLookback closes;
    uint64_t lookback;
    uint64_t setup_length;
    TdSetupCounts counts;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdRiskLevel);
