/*
 * Tracks the extreme of the running setup on each side and copies it into a lasting level once the
 * setup count is long enough. Each close is first compared with an older one, which decides the
 * side; a bar on one side clears the other side's running extreme. The levels themselves stay
 * until a later setup replaces them.
 */
#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/steps/td_setup.h"

namespace zorvik::types {

struct TdLines {
    static constexpr Facts facts{
        .computes = "TD lines: the highest high of the last completed buy setup (resistance) and the lowest low of "
                    "the last completed sell setup (support).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "lookback", "bars back to the compared close, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "setup_length", "count that completes a setup, >= 1"}},
        .outputs = {"resistance", "support"},
        .first = "once a setup of setup_length bars has completed (NaN for a level not yet set)",
    };

    static Result<TdLines, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        // Only the lookback gets the full period check; setup_length just has to be nonzero.
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return TdLines{std::nullopt, std::nullopt, TdCloseLookback(a.n(0)), a.n(0), a.n(1), {}, kNoHigh, kNoLow};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto ref = closes.reference_then_push(b.close);
        if (!ref) return std::nullopt;
        // Read before counts.step changes them, since a count of 0 here means this bar begins a
        // new run.
        const uint64_t buy_before = counts.buy, sell_before = counts.sell;
        switch (counts.step(b.close, *ref, setup_length)) {
            case TdSide::Below:
                run_high = buy_before == 0 ? b.high : (b.high > run_high ? b.high : run_high);
                run_low = kNoLow;
                // With setup_length 3 and highs 12, 11 and 13, resistance becomes 13 when the
                // count reaches 3. On later bars that keep the count there or higher, it follows
                // run_high.
                if (counts.buy >= setup_length) resistance = run_high;
                break;
            case TdSide::Above:
                run_low = sell_before == 0 ? b.low : (b.low < run_low ? b.low : run_low);
                run_high = kNoHigh;
                if (counts.sell >= setup_length) support = run_low;
                break;
            case TdSide::Equal:
                run_high = kNoHigh;
                run_low = kNoLow;
                break;
        }
        if (!resistance && !support) return std::nullopt;
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        out.set<0>(resistance.value_or(nan));
        out.set<1>(support.value_or(nan));
        // This is the resistance, so it is NaN while only a support exists.
        return out[0];
    }
    // The first bar with a close to compare against; a level can take longer to appear.
    uint64_t warmup() const { return lookback + 1; }

    // Infinities that lose to any finite price, marking that no run is active.
    static constexpr double kNoHigh = -std::numeric_limits<double>::infinity();
    static constexpr double kNoLow = std::numeric_limits<double>::infinity();

    std::optional<double> resistance;
    std::optional<double> support;
    TdCloseLookback closes;
    uint64_t lookback;
    uint64_t setup_length;
    TdSetupCounts counts;
    double run_high;  // highest high of the running buy setup
    double run_low;   // lowest low of the running sell setup
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdLines);
