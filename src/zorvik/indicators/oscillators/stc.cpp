/*
 * Applies the same two steps twice: place a value within its recent window as a percentage, then
 * smooth that percentage by factor. The first round takes the difference of the fast and slow
 * averages and yields pf; the second takes pf and yields last. Each window must fill before its
 * round produces anything, so the second round starts cycle - 1 values after the first.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct Stc {
    static constexpr Facts facts{
        .computes = "Schaff trend cycle: a stochastic of a stochastic of the MACD line over the last `cycle` "
                    "values, each smoothed by the factor.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "cycle", "values in each stochastic window, at least 1"},
                   {ParamKind::Float, "factor", "smoothing factor, in (0, 1]"}},
        .first = "at close slow + 2 cycle - 2",
    };
    static constexpr bool fused = true;

    static Result<Stc, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        if (a.n(0) >= a.n(1)) return Err<IndicatorError>{invalid_period("STC fast period must be strictly less than slow")};
        double f = a.f(3);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(f > 0.0 && f <= 1.0)) return Err<IndicatorError>{invalid_period("STC factor must be a finite value in (0, 1]")};
        if (auto e = check_max({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        auto k = static_cast<std::size_t>(a.n(2));
        return Stc{std::nullopt, std::nullopt, WindowExtremes(k), WindowExtremes(k), SteadyEma(a.n(0)), SteadyEma(a.n(1)),
                   a.n(2), f};
    }
    std::optional<double> step(double close) {
        auto f = fast.push(close);
        auto s = slow.push(close);
        // Both averages take the close before either is tested, so the slow one misses nothing
        // while it warms up.
        if (!f || !s) return std::nullopt;
        double macd = *f - *s;
        // A non-finite difference must not reach the window or pf: pf is computed from its own
        // previous value and would carry a NaN into all later results.
        if (!std::isfinite(macd)) return std::nullopt;
        macd_window.push(macd);
        if (!macd_window.full()) return std::nullopt;
        double st1 = stochastic(macd, macd_window);
        // The first percentage seeds the average directly. After that, a pf of 40, a new value of
        // 80 and a factor of 0.5 give 60.
        pf = pf ? *pf + factor * (st1 - *pf) : st1;
        pf_window.push(*pf);
        if (!pf_window.full()) return std::nullopt;
        // pf was pushed just before, so it lies between the window's extremes and the percentage
        // stays within 0 to 100.
        double st2 = stochastic(*pf, pf_window);
        last = last ? *last + factor * (st2 - *last) : st2;
        return last;
    }
    // With slow 50 and cycle 10, the difference starts at close 50, the first window fills at 59
    // and the second at 68.
    uint64_t warmup() const { return sat_add(slow.period(), sat_add(cycle, cycle)) - 2; }

    // (x - lo) * 100 / (hi - lo) over the window; 0.0 for a flat one.
    static double stochastic(double x, const WindowExtremes& w) {
        double lo = w.lowest();
        double hi = w.highest();
        return lo < hi ? ((x - lo) * 100.0) / (hi - lo) : 0.0;
    }

    std::optional<double> pf;
    std::optional<double> last;
    WindowExtremes macd_window;  // both grow with the data, whatever the cycle
    WindowExtremes pf_window;
    SteadyEma fast;
    SteadyEma slow;
    uint64_t cycle;
    double factor;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Stc);
