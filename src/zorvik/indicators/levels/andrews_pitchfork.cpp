/*
 * Finds swing highs and lows in a sliding window of bars and carries a median line and two
 * parallels, drawn from the latest three alternating swings, forward to the current bar. Each step
 * pushes the bar, lets find_swing update the pivots and only then draws, so a swing confirmed by
 * this bar already shapes its output.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct AndrewsPitchfork {
    static constexpr Facts facts{
        .computes = "Andrews pitchfork: a median line from the first of three alternating swings through the "
                    "midpoint of the other two, with parallels through them.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "n", "bars on each side of a swing bar, 1 to MAX_PERIOD"}},
        .outputs = {"median", "upper", "lower"},
        .first = "once three alternating swings are confirmed (at the earliest at bar 2n + 1)",
    };

    struct ForkPivot {
        double position;
        double price;
        bool is_high;
    };

    static Result<AndrewsPitchfork, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const uint64_t n = a.n(0);
        return AndrewsPitchfork{Ring<CheckedCandle>(static_cast<std::size_t>(2 * n + 1)), {}, 0, n, 0};
    }

    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        // Must come before find_swing, which takes bar_count - 1 as the index of the newest bar.
        bar_count += 1;
        bars.push(b);
        if (bars.full()) find_swing();
        if (kept < 3) return std::nullopt;
        const ForkPivot& p0 = pivots[0];
        const ForkPivot& p1 = pivots[1];
        const ForkPivot& p2 = pivots[2];
        const double cur = static_cast<double>(bar_count - 1);
        const double mx = overflow_safe_midpoint(p1.position, p2.position);
        const double my = overflow_safe_midpoint(p1.price, p2.price);
        // Pivots are stored in bar order, so mx lies after p0 and the divisor is positive. Pivots
        // (0, 10), (4, 20) and (8, 12) have their midpoint at (6, 16), so the slope is 1; at bar
        // 10 the median is 20, the offsets are 6 and -6, and the parallels are 26 and 14.
        const double slope = (my - p0.price) / (mx - p0.position);
        const double median = p0.price + (cur - p0.position) * slope;
        const double o1 = p1.price - (p0.price + (p1.position - p0.position) * slope);
        const double o2 = p2.price - (p0.price + (p2.position - p0.position) * slope);
        out.set<0>(median);
        // The middle swing may be a high or a low, so comparing the offsets keeps upper from
        // falling below lower.
        out.set<1>(median + (o1 > o2 ? o1 : o2));
        out.set<2>(median + (o1 < o2 ? o1 : o2));
        return median;
    }
    // Covers only the filling of the window; output still waits for three pivots.
    uint64_t warmup() const { return 2 * n + 1; }

    // The middle bar of the full window against every other bar, strictly.
    void find_swing() {
        const CheckedCandle& mid = bars[static_cast<std::size_t>(n)];
        bool high = true, low = true;
        for (std::size_t i = 0; i < bars.size() && (high || low); ++i) {
            if (i == n) continue;
            // An equal high is enough to disqualify the middle bar, so a flat top makes no swing
            // high.
            if (!(bars[i].high < mid.high)) high = false;
            if (!(bars[i].low > mid.low)) low = false;
        }
        if (high == low) return;  // neither, or an outside bar that is both
        const ForkPivot p{static_cast<double>(bar_count - 1 - n), high ? mid.high : mid.low, high};
        // A repeated high or low replaces the last pivot only when it is more extreme, which keeps
        // the kept pivots alternating.
        if (kept > 0 && pivots[kept - 1].is_high == p.is_high) {
            ForkPivot& last = pivots[kept - 1];
            if (high ? p.price > last.price : p.price < last.price) last = p;
            return;
        }
        // The oldest pivot drops out to make room, so the fork is always drawn from the latest
        // three.
        if (kept == 3) {
            pivots[0] = pivots[1];
            pivots[1] = pivots[2];
            kept = 2;
        }
        pivots[kept++] = p;
    }

    Ring<CheckedCandle> bars;
    ForkPivot pivots[3];
    std::size_t kept;
    uint64_t n;
    uint64_t bar_count;

    template <class V>
    void zv_fields(V& v) {
        v(bars, pivots, kept);
        v.same(n);
        v(bar_count);
        // kept is used to index pivots, so a larger value would reach past the array.
        v.check(kept <= 3, "more pivots than the fork holds");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(AndrewsPitchfork);
