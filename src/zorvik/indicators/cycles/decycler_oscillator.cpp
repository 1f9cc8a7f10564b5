/*
 * Feeds each close to two high-pass filters of different period and returns the difference of the
 * two remainders. Both filters live in one state object, so a restart covers the pair.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/highpass.h"

namespace zorvik::types {

struct DecyclerOscillator {
    static constexpr Facts facts{
        .computes = "The fast decycler minus the slow one.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast high-pass period, at least 2, below slow"},
                   {ParamKind::Int, "slow", "slow high-pass period, up to MAX_PERIOD"}},
        .first = "at the first close",
    };

    static Result<DecyclerOscillator, IndicatorError> create(const Args& a) {
        uint64_t fast = a.n(0), slow = a.n(1);
        if (fast == 0 || slow == 0) return Err<IndicatorError>{zero_period()};
        // Equal periods would make both halves identical and the output 0 throughout.
        if (fast >= slow)
            return Err<IndicatorError>{invalid_period("fast period must be strictly less than slow period")};
        // fast is known to be below slow here, so one upper bound on slow covers both.
        if (slow > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (auto e = check_highpass_period(fast, "fast period must be at least 2")) return Err<IndicatorError>{*e};
        return DecyclerOscillator{Halves{HighpassStep(fast), HighpassStep(slow)}};
    }
    std::optional<double> step(double x) {
        return step_or_restart(halves, [&](Halves& h) {
            // The close cancels out, leaving slow high-pass minus fast: for x = 100 with outputs 1
            // and 3 this is 99 - 97 = 2.
            double fast_dc = x - h.fast.step(x);
            double slow_dc = x - h.slow.step(x);
            return fast_dc - slow_dc;
        });
    }

    struct Halves {
        HighpassStep fast;
        HighpassStep slow;

        void restart() {
            fast.restart();
            slow.restart();
        }
    };
    Halves halves;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DecyclerOscillator);
