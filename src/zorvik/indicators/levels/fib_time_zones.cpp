/*
 * Counts the bars since the newest swing, tells whether that count is a Fibonacci number, and
 * gives the distance to the next one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibTimeZones {
    static constexpr Facts facts{
        .computes = "Fibonacci time zones: whether the bars since the newest swing are a Fibonacci number, and how "
                    "far the next one is.",
        .reads = Reads::Bar,
        .outputs = {"on_zone", "bars_to_next"},
        .first = "once a swing (5% reversal) is confirmed",
    };

    static Result<FibTimeZones, IndicatorError> create(const Args&) { return FibTimeZones{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 1);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        const uint64_t e = (swings.bar_count() - 1) - p.back().bar_index;
        uint64_t f = 1, g = 2;
        bool on = false;
        // f walks 1, 2, 3, 5, 8 and stops at the first number above e, so f - e is at least 1.
        // With e = 5 the outputs are 1 and 3; with e = 0 the loop is skipped and they are 0 and 1.
        while (f <= e) {
            if (f == e) on = true;
            const uint64_t next = f + g;
            f = g;
            g = next;
        }
        out.set<0>(on ? 1.0 : 0.0);
        out.set<1>(static_cast<double>(f - e));
        return out[0];
    }
    uint64_t warmup() const { return 2; }

    SwingTracker swings{2};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibTimeZones);
