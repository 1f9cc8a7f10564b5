/*
 * Compares each close with the one a fixed number of bars earlier and returns the length of the
 * current run, positive for closes below and negative for closes above. An equal close gives 0.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/td_setup.h"

namespace zorvik::types {

struct TdSetup {
    static constexpr Facts facts{
        .computes = "TD setup: the signed count of consecutive closes below (+) or above (-) the close `lookback` "
                    "bars earlier.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "lookback", "bars back to the compared close, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "max_count", "count that completes a setup (counts stop there), >= 1"}},
        .first = "at bar lookback + 1",
    };

    static Result<TdSetup, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        // The count limit is not part of this check; it only has to be nonzero.
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return TdSetup{TdCloseLookback(a.n(0)), a.n(0), a.n(1), {}};
    }
    std::optional<double> step(const CheckedCandle& b) {
        // This call has to run on each bar, as it also stores the current close for later
        // comparisons.
        auto ref = closes.reference_then_push(b.close);
        if (!ref) return std::nullopt;
        switch (counts.step(b.close, *ref, max_count)) {
            case TdSide::Below: return static_cast<double>(counts.buy);
            // The cast comes before the minus, so a count of 3 becomes -3.0 in floating point.
            case TdSide::Above: return -static_cast<double>(counts.sell);
            case TdSide::Equal: break;
        }
        return 0.0;
    }
    uint64_t warmup() const { return lookback + 1; }

    TdCloseLookback closes;
    uint64_t lookback;
    uint64_t max_count;
    TdSetupCounts counts;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdSetup);
