/*
 * Builds the percentage gap between a fast and a slow EMA of the close, smooths that line with a
 * signal EMA, and returns the line minus its signal. The signal is fed only once both price
 * averages are ready, so its warm-up follows theirs.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct PpoHistogram {
    static constexpr Facts facts{
        .computes = "The percentage price oscillator minus its signal EMA.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "signal EMA period over the PPO line, 1 to MAX_PERIOD"}},
        .first = "at close slow + signal - 1",
    };
    static constexpr bool fused = true;

    static Result<PpoHistogram, IndicatorError> create(const Args& a) {
        // Checked first, so a bad signal period is reported ahead of a bad fast and slow pair.
        if (auto e = check_period(a.n(2))) return Err<IndicatorError>{*e};
        if (auto e = check_fast_slow(a.n(0), a.n(1), "PPO fast period must be < slow period"))
            return Err<IndicatorError>{*e};
        return PpoHistogram{std::nullopt, SteadyEma(a.n(0)), SteadyEma(a.n(1)), SteadyEma(a.n(2))};
    }
    std::optional<double> step(double close) {
        auto f = fast.push(close);
        auto s = slow.push(close);
        if (!f || !s) return std::nullopt;
        double ppo = *s == 0.0 ? 0.0 : ((*f - *s) * 100.0) / *s;
        // Stored before the signal is tested, so the line is kept even on closes that return
        // nothing.
        last_ppo = ppo;
        auto sig = signal.push(ppo);  // takes only a finite line
        if (!sig) return std::nullopt;
        return ppo - *sig;
    }
    // Periods 12, 26 and 9 give 34: the line starts at close 26, the signal 8 closes later.
    uint64_t warmup() const { return slow.period() + signal.period() - 1; }

    std::optional<double> last_ppo;
    SteadyEma fast;
    SteadyEma slow;
    SteadyEma signal;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PpoHistogram);
