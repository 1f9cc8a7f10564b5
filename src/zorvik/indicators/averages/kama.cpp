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
        return Kama{std::nullopt, Ring<double>(static_cast<std::size_t>(period) + 1), period, smoothing_factor(fast),
                    smoothing_factor(slow)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double oldest = window.front();
        double change = std::fabs(x - oldest);
        // The path length is summed afresh, oldest pair first, so the value
        // carries no drift from values that have left the window.
        double volatility = -0.0;
        for (std::size_t i = 0; i + 1 < window.size(); ++i) volatility += std::fabs(window[i + 1] - window[i]);
        double v = next(x, change, volatility, last ? *last : oldest);
        // A value that overflows is not kept: it would end every later one.
        if (!std::isfinite(v)) return std::nullopt;
        last = v;
        return v;
    }
    // The steps of a block of closes: one at a time until the window is full
    // and a value is kept, then with the window's position and the value in
    // registers. The path length is the same sum, oldest move first from
    // -0.0: for a window of up to kMovesKept moves, over the moves kept on
    // the stack for the block, each taken once as it comes;
    // otherwise over the window's closes, its first term |oldest - oldest|
    // adding +0.0 to the -0.0 it starts from, which gives what adding the
    // first move to -0.0 gives.
    static constexpr std::size_t kMovesKept = 64;
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return window.full() && last; }, [&](std::size_t i) { return step(closes[i]); },
            [&](std::size_t i0) {
                const std::size_t p = static_cast<std::size_t>(period);
                const bool kept_moves = p <= kMovesKept;
                // Each move at j and j + p, so that the window's moves,
                // oldest first, lie side by side from the oldest one's place.
                double moves[2 * kMovesKept];
                std::size_t oldest_move = 0;
                if (kept_moves)
                    for (std::size_t j = 0; j < p; ++j) moves[j] = moves[j + p] = std::fabs(window[j + 1] - window[j]);
                double newest = window.back();
                Ring<double>::Rolling w = window.rolling();
                double value = *last;
                for (std::size_t i = i0; i < n; ++i) {
                    const double x = closes[i];
                    w.roll(x);
                    const double oldest = w.front();
                    double volatility = -0.0;
                    if (kept_moves) {
                        moves[oldest_move] = moves[oldest_move + p] = std::fabs(x - newest);
                        oldest_move = oldest_move + 1 == p ? 0 : oldest_move + 1;
                        const double* m = moves + oldest_move;
                        for (std::size_t j = 0; j < p; ++j) volatility += m[j];
                    } else {
                        double before = oldest;
                        w.for_each([&](double c) {
                            volatility += std::fabs(c - before);
                            before = c;
                        });
                    }
                    newest = x;
                    const double v = next(x, std::fabs(x - oldest), volatility, value);
                    const bool kept = std::isfinite(v);
                    if (kept) value = v;
                    each(i, kept ? std::optional<double>(v) : std::nullopt);
                }
                window.rolled(w);
                last = value;
            });
    }
    // The value after `prev` for close x, the window's change and its path
    // length.
    double next(double x, double change, double volatility, double prev) const {
        double er = volatility != 0.0 ? change / volatility : 0.0;
        double sc = slow_sc + er * (fast_sc - slow_sc);
        return prev + (sc * sc) * (x - prev);
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<double> last;
    Ring<double> window;
    uint64_t period;
    double fast_sc;
    double slow_sc;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kama);
