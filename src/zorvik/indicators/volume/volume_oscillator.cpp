/*
 * Feeds the volume to two simple averages and gives their gap as a percentage of the slow one. A
 * value needs both averages, and a slow average of 0 gives 0.0 instead of a division by zero.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct VolumeOscillator {
    static constexpr Facts facts{
        .computes = "Volume oscillator: the gap between the fast and the slow simple average of the volume, in "
                    "percent of the slow one.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "fast", "fast average period, below slow"},
                   {ParamKind::Int, "slow", "slow average period, above fast, at most MAX_PERIOD"}},
        .first = "at the slow-th bar",
    };

    static Result<VolumeOscillator, IndicatorError> create(const Args& a) {
        uint64_t fast = a.n(0), slow = a.n(1);
        if (auto e = check_fast_slow(fast, slow, "VolumeOscillator needs fast < slow")) return Err<IndicatorError>{*e};
        return VolumeOscillator{SmaState(fast), SmaState(slow)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        // Both are updated before either is tested, so the slow one keeps filling while the fast
        // one is ready.
        auto f = fast_average.update(b.volume);
        auto s = slow_average.update(b.volume);
        if (!f || !s) return std::nullopt;
        if (*s == 0.0) return 0.0;
        // A fast average of 120 over a slow one of 100 gives 20.
        return ((*f - *s) * 100.0) / *s;
    }
    uint64_t warmup() const { return slow_average.period(); }

    SmaState fast_average{};
    SmaState slow_average{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumeOscillator);
