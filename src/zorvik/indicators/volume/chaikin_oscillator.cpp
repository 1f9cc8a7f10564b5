// Near the largest double the line and its averages could overflow and hold an
// infinity for good; instead a bar that would carry the line beyond the finite
// range is refused whole (nothing changes), and averages whose seed or value
// overflows restart from the current line, so the oscillator keeps yielding.
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/volume_bar.h"

namespace zorvik::types {

struct ChaikinOscillator {
    static constexpr Facts facts{
        .computes = "Chaikin oscillator: fast EMA minus slow EMA of the accumulation/distribution line.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "fast", "fast EMA period, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, above fast, at most MAX_PERIOD"}},
        .first = "at the slow-th bar",
    };
    static constexpr bool fused = true;

    static Result<ChaikinOscillator, IndicatorError> create(const Args& a) {
        uint64_t fast = a.n(0), slow = a.n(1);
        if (auto e = check_fast_slow(fast, slow, "Chaikin Oscillator needs fast < slow")) return Err<IndicatorError>{*e};
        return ChaikinOscillator{fast, slow, 0.0, EmaState(fast), EmaState(slow)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        double next = (b.volume * close_location_value(b)) + adl;
        if (!std::isfinite(next)) return std::nullopt;
        adl = next;
        fast_ema.push(adl);
        slow_ema.push(adl);
        if (!std::isfinite(fast_ema.value()) || !std::isfinite(slow_ema.value())) {
            fast_ema = EmaState(fast);
            slow_ema = EmaState(slow);
            fast_ema.push(adl);
            slow_ema.push(adl);
        }
        if (!slow_ema.seeded()) return std::nullopt;
        return fast_ema.value() - slow_ema.value();
    }
    uint64_t warmup() const { return slow; }

    uint64_t fast;
    uint64_t slow;
    double adl;
    EmaState fast_ema{};
    EmaState slow_ema{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(ChaikinOscillator);
