/*
 * Looks for bars whose high or low stands out from the bars on both sides and holds the latest
 * such levels as bands. Each step moves the newest bar into the right-hand windows and an older
 * one out of the ring into the left-hand windows, then compares the bar between them with both
 * sides. A level stays until a newer fractal replaces it, so upper and lower may come from
 * different bars and repeat unchanged.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct FractalChaosBands {
    static constexpr Facts facts{
        .computes = "Fractal chaos bands: the high of the latest fractal high (a bar whose high stands strictly "
                    "above the `period` bars on each side) and the low of the latest fractal low. Values come once "
                    "both kinds have been seen.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars on each side of a fractal, 1 to MAX_PERIOD"}},
        .outputs = {"upper", "lower"},
        .first = "once a fractal high and a fractal low have both been confirmed, at the "
                 "(2 period + 1)-th valid bar at the earliest",
    };

    struct HighLow {
        double high = 0.0;
        double low = 0.0;
    };

    static Result<FractalChaosBands, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        return FractalChaosBands(a.n(0));
    }
    explicit FractalChaosBands(uint64_t p)
        : recent(static_cast<std::size_t>(p) + 2),
          right_highs(static_cast<std::size_t>(p)),
          right_lows(static_cast<std::size_t>(p)),
          left_highs(static_cast<std::size_t>(p)),
          left_lows(static_cast<std::size_t>(p)),
          period(p) {}

    // The window of 2 period + 1 bars is seen through its two sides: the
    // newest `period` bars and the `period` bars before the centre, each with
    // its extremes, so a step costs amortised O(1).
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        recent.push(HighLow{b.high, b.low});
        right_highs.push(b.high);
        right_lows.push(b.low);
        if (recent.full()) {
            // This bar was the centre one step ago. With period 2 the ring holds four bars: places
            // 0 and 1 from the back are the right side, 2 is the centre and 3 enters the left
            // side.
            const HighLow& entering_left = recent.from_back(static_cast<std::size_t>(period) + 1);
            left_highs.push(entering_left.high);
            left_lows.push(entering_left.low);
        }
        if (seen < 2 * period + 1) ++seen;
        // Before this point the left windows do not yet hold period bars. With period 2 they first
        // do at bar 5, when bars 1 and 2 are left, 3 is the centre, and 4 and 5 are right.
        if (seen < 2 * period + 1) return std::nullopt;
        const HighLow& centre = recent.from_back(static_cast<std::size_t>(period));
        // A high equal to one on either side does not count, so a flat top of two equal highs
        // within reach of each other sets no new level.
        if (centre.high > right_highs.value() && centre.high > left_highs.value()) upper = centre.high;
        if (centre.low < right_lows.value() && centre.low < left_lows.value()) lower = centre.low;
        if (!upper || !lower) return std::nullopt;
        out.set<0>(*upper);
        out.set<1>(*lower);
        return *upper;
    }
    uint64_t warmup() const { return 2 * period + 1; }

    Ring<HighLow> recent;  // the newest period + 2 bars
    MonotonicWindow<GreaterKeepsOldest> right_highs;
    MonotonicWindow<LessKeepsOldest> right_lows;
    MonotonicWindow<GreaterKeepsOldest> left_highs;
    MonotonicWindow<LessKeepsOldest> left_lows;
    uint64_t period;
    // Stops at 2 * period + 1, after which it only says that the window is full.
    uint64_t seen = 0;
    std::optional<double> upper = std::nullopt;
    std::optional<double> lower = std::nullopt;

    template <class V>
    void zv_fields(V& v) {
        v(recent, right_highs, right_lows, left_highs, left_lows);
        v.same(period);
        v(seen, upper, lower);
        // The ring holds every bar seen until it reaches period + 2. With period 2, a count of 3
        // goes with 3 held bars and a count of 5 with 4.
        v.check(seen <= 2 * period + 1 && recent.size() == std::min<uint64_t>(seen, period + 2),
                "a bar count unlike the bars held");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(FractalChaosBands);
