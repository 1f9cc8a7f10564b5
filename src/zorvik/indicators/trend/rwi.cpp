/*
 * Scores how far the newest bar has moved from each earlier bar held, against the distance a
 * random walk would be expected to cover, and keeps the best score for highs and for lows. Bars
 * and true ranges sit in two rings, the second one shorter because a stored range links a bar to
 * its predecessor.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Rwi {
    // Every step looks back over each k up to the period and sums k - 1 true
    // ranges afresh (in their written order), about period^2 / 2 additions;
    // the period is bounded so one step stays near half a million of them.
    static constexpr uint64_t kMaxRwiPeriod = 1024;

    static constexpr Facts facts{
        .computes = "Random walk index: the largest move from each earlier bar to the newest, in units of the "
                    "expected random-walk distance sqrt(k) x average true range, for highs and for lows.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "longest look-back in bars, 2 to 1024"}},
        .outputs = {"high", "low"},
        .first = "at the period-th valid bar",
    };

    struct HighLow {
        double high = 0.0;
        double low = 0.0;
    };

    static Result<Rwi, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        // With a single bar held there is no earlier one to measure from, and the loop over k
        // would not run.
        if (period == 1) return Err<IndicatorError>{invalid_period("RWI requires period >= 2")};
        if (period > kMaxRwiPeriod) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        auto len = static_cast<std::size_t>(period);
        return Rwi{Ring<HighLow>(len), Ring<double>(len - 1), period};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        // Must come before last_close is overwritten, since the range is measured against the
        // previous bar's close.
        double tr = true_range(b.high, b.low, last_close);
        bool had_bar = !bars.empty();
        bars.push(HighLow{b.high, b.low});
        last_close = b.close;
        if (had_bar) true_ranges.push(tr);  // the first bar's own range is never stored
        if (!bars.full()) return std::nullopt;

        const std::size_t m = true_ranges.size();  // period - 1
        const HighLow& newest = bars.back();
        // Starting from zero floors both outputs: if no look-back shows a positive move, the
        // result is 0.0.
        double best_high = 0.0;
        double best_low = 0.0;
        for (uint64_t k = 2; k <= period; ++k) {
            double sum = -0.0;
            // These are the ranges of the bars after `old`. With period 3, k = 2 takes range 1 and
            // bar 1; k = 3 takes ranges 0 and 1 and bar 0.
            for (std::size_t j = m - static_cast<std::size_t>(k - 1); j < m; ++j) sum += true_ranges[j];
            double atr = sum / static_cast<double>(k - 1);
            double d = std::sqrt(static_cast<double>(k)) * atr;
            // A stretch without any range gives no unit to divide by, so that look-back is
            // skipped.
            if (d == 0.0) continue;
            const HighLow& old = bars[static_cast<std::size_t>(period - k)];
            // Period 2, bars (high 10, low 8, close 9) and (12, 10, 11): the range is 3, d is
            // 4.243, h is 4 / 4.243 = 0.943 and l is 0.
            double h = (newest.high - old.low) / d;
            double l = (old.high - newest.low) / d;
            if (h > best_high) best_high = h;
            if (l > best_low) best_low = l;
        }
        out.set<0>(best_high);
        out.set<1>(best_low);
        return best_high;
    }
    uint64_t warmup() const { return period; }

    Ring<HighLow> bars;
    Ring<double> true_ranges;
    uint64_t period;
    std::optional<double> last_close = std::nullopt;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rwi);
