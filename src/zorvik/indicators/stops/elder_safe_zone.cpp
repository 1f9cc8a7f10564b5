/*
 * Measures how far each bar reaches past the one before it, below the low and above the high, and
 * averages those reaches in two windows. The averages, times the multiplier, set one candidate
 * stop under the bar and one over it. A ratcheting side then chooses between the candidates from
 * the close and carries the trend.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ratchet_stop.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct ElderSafeZone {
    static constexpr Facts facts{
        .computes = "Elder's SafeZone stop: the average penetration of the previous bar's low (long) or high "
                    "(short), over the bars that did penetrate, times a multiplier, placed beyond the bar and "
                    "ratcheted with the trend.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bar pairs averaged, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average penetrations, > 0"}},
        .outputs = {"value", "direction"},
        .first = "at the (period + 1)-th valid bar",
    };

    // A window of penetrations with its running sum and the number of
    // positive entries (the divisor of the average).
    struct Penetrations {
        Ring<double> window;
        double sum = 0.0;
        uint64_t positive = 0;

        void push(double x) {
            // A push into a full window hands back the entry it displaces, which must leave the
            // sum and the count before the new one joins them.
            if (auto old = window.push(x)) {
                sum = sum - *old;
                // The same test as on entry, so an entry is uncounted exactly when it was counted.
                if (*old > 0.0) --positive;
            }
            sum = sum + x;
            if (x > 0.0) ++positive;
        }
        // Zeros take room in the window but not in the divisor: 0, 2, 0, 4 averages to 6 / 2 = 3.
        // With no penetration the result is 0.0 rather than 0 / 0.
        double average() const { return positive == 0 ? 0.0 : sum / static_cast<double>(positive); }

        template <class V>
        void zv_fields(V& f) {
            f(window, sum, positive);
            // The count is taken again from the window, so a state whose stored count disagrees
            // fails the check.
            uint64_t held = 0;
            window.for_each([&held](double x) { held += x > 0.0 ? 1 : 0; });
            f.check(positive == held, "a count of penetrations unlike the window");
        }
    };

    static Result<ElderSafeZone, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        auto len = static_cast<std::size_t>(a.n(0));
        return ElderSafeZone{{Ring<double>(len)}, {Ring<double>(len)}, a.n(0), a.f(1)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        // The first bar has no predecessor to compare with, hence the extra bar in the warm-up.
        if (!prev) {
            prev = b;
            return std::nullopt;
        }
        double down = prev->low - b.low;
        double up = b.high - prev->high;
        prev = b;
        // A bar that does not penetrate still pushes 0.0, which keeps both windows in step and
        // ages out old entries. A low of 97 after 100 pushes 3.
        downside.push(down > 0.0 ? down : 0.0);
        upside.push(up > 0.0 ? up : 0.0);
        // Equal lengths and paired pushes make one test enough for both windows.
        if (!downside.window.full()) return std::nullopt;
        double stop = side.step(b.close, b.low - downside.average() * multiplier,
                                b.high + upside.average() * multiplier);
        return publish_stop(out, stop, side.direction);
    }
    uint64_t warmup() const { return period + 1; }

    Penetrations downside;
    Penetrations upside;
    uint64_t period;
    double multiplier;
    std::optional<CheckedCandle> prev = std::nullopt;
    RatchetingStop side = {};
};

}  // namespace zorvik::types

ZORVIK_TYPE(ElderSafeZone);
