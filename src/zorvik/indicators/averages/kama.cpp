#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/lanes.h"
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
        return Kama{std::nullopt, InputRing<double>(static_cast<std::size_t>(period) + 1), period, smoothing_factor(fast),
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
    // the stack (steady_kept); otherwise over the window's
    // closes, its first term |oldest - oldest| adding +0.0 to the -0.0 it
    // starts from, which gives what adding the first move to -0.0 gives.
    static constexpr std::size_t kMovesKept = 64;
    static constexpr std::size_t kChunk = 128;
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return window.full() && last; }, [&](std::size_t i) { return step(closes[i]); },
            [&](std::size_t i0) {
                const std::size_t p = static_cast<std::size_t>(period);
                const double fast = fast_sc, slow = slow_sc, span = fast - slow;
                double value = *last;
                if (p <= kMovesKept) {
                    value = steady_kept(closes, i0, n, value, each);
                } else {
                    Ring<double>::Rolling w = window.rolling();
                    for (std::size_t i = i0; i < n; ++i) {
                        const double x = closes[i];
                        w.roll(x);
                        double volatility = -0.0;
                        double before = w.front();
                        w.for_each([&](double c) {
                            volatility += std::fabs(c - before);
                            before = c;
                        });
                        finish(each, i, x, w.front(), volatility, value, slow, span);
                    }
                    window.rolled(w);
                }
                last = value;
            });
    }
    // The steps of closes[i0, n) once a value is kept, for a window of up to
    // kMovesKept moves; returns the last value kept. moves[0, p): the
    // window's moves, oldest first, and after them a chunk's; the window
    // after the chunk's step k holds moves k + 1 .. k + p. olds likewise:
    // the window's newest p closes, then the chunk's, so that step k's
    // oldest close is olds[k]. The path lengths of four steps are summed
    // side by side (each step's own sum in its own place, from -0.0, its
    // moves taken oldest first) in the loop that runs their recurrences, so
    // that the sums of the next four overlap the recurrence of these, and the
    // four values are checked finite once, off the chain from value to value.
    template <class Each>
    double steady_kept(const double* closes, std::size_t i0, std::size_t n, double value, Each& each) {
        const std::size_t p = static_cast<std::size_t>(period);
        const double slow = slow_sc, span = fast_sc - slow_sc;
        double moves[kMovesKept + kChunk];
        double olds[kMovesKept + kChunk];
        for (std::size_t j = 0; j < p; ++j) {
            moves[j] = std::fabs(window[j + 1] - window[j]);
            olds[j] = window[j + 1];
        }
        double newest = window.back();
        auto finish_at = [&](std::size_t i, double x, double oldest, double volatility) {
            finish(each, i, x, oldest, volatility, value, slow, span);
        };
        std::size_t c = 0;
        for (std::size_t c0 = i0; c0 < n; c0 += kChunk) {
            c = std::min(kChunk, n - c0);
            const double* x = closes + c0;
            moves[p] = std::fabs(x[0] - newest);
            for (std::size_t k = 1; k < c; ++k) moves[p + k] = std::fabs(x[k] - x[k - 1]);
            std::copy(x, x + c, olds + p);
            newest = x[c - 1];
            std::size_t k = 0;
            for (; k + 4 <= c; k += 4) {
                Lanes first = both<Lanes>(-0.0), second = first;
                const double* m = moves + k + 1;
                for (std::size_t j = 0; j < p; ++j) {
                    first += lanes<Lanes>(m[j], m[j + 1]);
                    second += lanes<Lanes>(m[j + 2], m[j + 3]);
                }
                const double path[4] = {first[0], first[1], second[0], second[1]};
                // The four as if each value were kept, checked once: a
                // group with a value that is not finite is stepped again one
                // at a time, from the value before it.
                double v[4];
                double prev = value;
                for (std::size_t l = 0; l < 4; ++l)
                    v[l] = prev = next_from(x[k + l], std::fabs(x[k + l] - olds[k + l]), path[l], prev, slow, span);
                int finite = 1;  // without a branch for each
                for (std::size_t l = 0; l < 4; ++l) finite &= static_cast<int>(std::isfinite(v[l]));
                if (finite) [[likely]] {
                    for (std::size_t l = 0; l < 4; ++l) each(c0 + k + l, std::optional<double>(v[l]));
                    value = v[3];
                } else {
                    for (std::size_t l = 0; l < 4; ++l) finish_at(c0 + k + l, x[k + l], olds[k + l], path[l]);
                }
            }
            for (; k < c; ++k) {
                double path = -0.0;
                for (std::size_t j = 0; j < p; ++j) path += moves[k + 1 + j];
                finish_at(c0 + k, x[k], olds[k], path);
            }
            if (c0 + c < n) {
                std::copy(moves + c, moves + c + p, moves);
                std::copy(olds + c, olds + c + p, olds);
            }
        }
        // The window: the last p + 1 closes, olds[c - 1] the oldest of them.
        window.clear();
        for (std::size_t j = c - 1; j < c + p; ++j) window.push(olds[j]);
        return value;
    }
    // Step i of a block once a value is kept: its close x, the close it is
    // compared with (the window's oldest once rolled past x) and the path
    // length of the window it ends; `value` the last value kept, moved on
    // where the new one is finite. A branch, not a selection: an overflow is
    // rare, and a selection would lengthen the chain from value to value.
    template <class Each>
    static void finish(Each& each, std::size_t i, double x, double oldest, double volatility, double& value,
                       double slow, double span) {
        const double v = next_from(x, std::fabs(x - oldest), volatility, value, slow, span);
        if (std::isfinite(v)) [[likely]] {
            value = v;
            each(i, std::optional<double>(v));
        } else {
            each(i, std::nullopt);
        }
    }

    // The value after `prev` for close x, the window's change and its path
    // length.
    double next(double x, double change, double volatility, double prev) const {
        return next_from(x, change, volatility, prev, slow_sc, fast_sc - slow_sc);
    }
    // The same with fast_sc - slow_sc given as `span`.
    static double next_from(double x, double change, double volatility, double prev, double slow, double span) {
        double er = volatility != 0.0 ? change / volatility : 0.0;
        double sc = slow + er * span;
        return prev + (sc * sc) * (x - prev);
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<double> last;
    InputRing<double> window;
    uint64_t period;
    double fast_sc;
    double slow_sc;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kama);
