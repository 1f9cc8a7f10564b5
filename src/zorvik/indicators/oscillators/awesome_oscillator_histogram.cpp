/*
 * Computes the awesome oscillator for each bar and subtracts the oscillator value from `lag` bars
 * earlier. Bars flow through the oscillator first, and only its finished values enter the
 * lookback, so the lag is counted in oscillator values and starts after the slow warm-up.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/awesome.h"
#include "zorvik/steps/lookback.h"

namespace zorvik::types {

struct AwesomeOscillatorHistogram {
    static constexpr Facts facts{
        .computes = "The awesome oscillator minus its value `lag` bars before.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "fast", "fast SMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow SMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "lag",
                    "oscillator values back, at least 1; below 2^64 (no MAX_PERIOD bound: the window grows with "
                    "the data)"}},
        .first = "at bar slow + lag",
    };

    static Result<AwesomeOscillatorHistogram, IndicatorError> create(const Args& a) {
        // The order of the checks decides which error is reported: a zero in any argument comes
        // before a wrong fast and slow order.
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        if (a.n(0) >= a.n(1))
            return Err<IndicatorError>{invalid_period("AwesomeOscillatorHistogram fast must be strictly less than slow")};
        if (auto e = AwesomeState::check(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        // The window holds lag + 1 values: a lag that leaves no room for the
        // one more is refused rather than wrapped.
        if (!checked_add(a.n(2), 1)) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return AwesomeOscillatorHistogram{AwesomeState(a.n(0), a.n(1)), Lookback(a.n(2))};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto v = ao.update(bar);
        if (!v) return std::nullopt;
        auto old = values.push(*v);
        // Empty until `lag` earlier oscillator values are stored; the value just pushed is already
        // kept for later bars.
        if (!old) return std::nullopt;
        return *v - *old;
    }
    // With slow 34 and lag 5 the first oscillator value comes at bar 34 and its first partner at
    // bar 39. The lag may be close to 2^64, so the sum saturates.
    uint64_t warmup() const { return sat_add(ao.slow(), values.lookback()); }

    AwesomeState ao;
    Lookback values;  // grows with the data, whatever the lag
};

}  // namespace zorvik::types

ZORVIK_TYPE(AwesomeOscillatorHistogram);
