#include "zorvik/kit/type.h"
#include "zorvik/steps/block_steps.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Kama {
    static constexpr Facts facts{
        .computes = "Kaufman adaptive moving average: the smoothing constant moves between a fast and a slow one "
                    "with the efficiency ratio of the last `period` changes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "changes in the efficiency ratio, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "fast", "fast EMA period, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period"}},
        .first = "at close period + 1",
    };

    static Result<Kama, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0), fast = a.n(1), slow = a.n(2);
        if (period == 0 || fast == 0 || slow == 0) return Err<IndicatorError>{zero_period()};
        if (fast >= slow) return Err<IndicatorError>{invalid_period("KAMA fast period must be strictly less than slow")};
        // The window holds period + 1 closes.
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return Kama{std::nullopt, Ring<double>(static_cast<std::size_t>(period) + 1),
                    Ring<double>(static_cast<std::size_t>(period)), period, smoothing_factor(fast),
                    smoothing_factor(slow)};
    }
    std::optional<double> step(double x) {
        if (!window.empty()) moves.push(std::fabs(x - window.back()));
        window.push(x);
        if (!window.full()) return std::nullopt;
        double volatility = -0.0;
        moves.for_each([&volatility](double m) { volatility += m; });
        double v = next(x, window.front(), volatility, last ? *last : window.front());
        // A value that overflows is not kept: it would end every later one.
        if (!std::isfinite(v)) return std::nullopt;
        last = v;
        return v;
    }

    // The steps of a block of closes: one at a time until the window is full
    // and a value is kept, then with both windows' positions and the value
    // in registers.
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return window.full() && last; }, [&](std::size_t i) { return step(closes[i]); },
            [&](std::size_t i0) {
                Ring<double>::Rolling w = window.rolling();
                Ring<double>::Rolling m = moves.rolling();
                double newest = window.back();
                double value = *last;
                for (std::size_t i = i0; i < n; ++i) {
                    const double x = closes[i];
                    m.roll(std::fabs(x - newest));
                    w.roll(x);
                    newest = x;
                    double volatility = -0.0;
                    m.for_each([&volatility](double d) { volatility += d; });
                    const double v = next(x, w.front(), volatility, value);
                    const bool kept = std::isfinite(v);
                    if (kept) value = v;
                    each(i, kept ? std::optional<double>(v) : std::nullopt);
                }
                window.rolled(w);
                moves.rolled(m);
                last = value;
            });
    }

    // The value after `prev` for close x, the window's oldest close and the
    // path length of the window: the path length is summed afresh, oldest
    // move first, so the value carries no drift from values that have left
    // the window. Each move is taken once, as it comes; the window's moves
    // are the last `period` of them.
    double next(double x, double oldest, double volatility, double prev) const {
        double change = std::fabs(x - oldest);
        double er = volatility != 0.0 ? change / volatility : 0.0;
        double sc = slow_sc + er * (fast_sc - slow_sc);
        return prev + (sc * sc) * (x - prev);
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<double> last;
    Ring<double> window;
    Ring<double> moves;  // |close - previous close| of the last `period` closes
    uint64_t period;
    double fast_sc;
    double slow_sc;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kama);
