/*
 * Turns closes into a line-break direction of +1, -1 or 0, one bar per step. A close past the
 * newest line close in the current direction draws a line, while a reversal needs a close beyond
 * the extreme of all line closes held. new_line stores the close and returns the direction as the
 * step's result, so step sets direction before calling it. Bars that draw nothing repeat the
 * direction and leave the window alone.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct ThreeLineBreak {
    static constexpr Facts facts{
        .computes = "Three-line break: the direction of a line-break chart of closes, where a reversal must close "
                    "beyond the last `lines` line closes.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "lines", "line closes a reversal must break, 1 to MAX_PERIOD"}},
        .first = "at the first bar whose close differs from the first bar's close",
    };

    static Result<ThreeLineBreak, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return ThreeLineBreak{WindowExtremes(static_cast<std::size_t>(a.n(0))), 0.0, false, 0};
    }
    std::optional<double> step(const CheckedCandle& b) {
        const double c = b.close;
        // The first close seeds the window, so the extremes read below have a value to compare
        // with.
        if (!started) {
            new_line(c);
            return std::nullopt;
        }
        // With line closes 10, 9, 8 held and direction -1, a close of 7 adds a line, 9.5 draws
        // nothing, and 10.5 passes the highest, 10, and turns the direction to +1.
        if (direction < 0) {
            if (c < last) return new_line(c);
            if (c > line_closes.highest()) {
                direction = 1;
                return new_line(c);
            }
            return -1.0;
        }
        // Directions 0 and +1 share this path: the first rise above the starting close sets +1
        // with no reversal test.
        if (c > last) {
            direction = 1;
            return new_line(c);
        }
        if (c < line_closes.lowest()) {
            direction = -1;
            return new_line(c);
        }
        // Before the first line the window holds only the starting close, so a close that gets
        // here equals it.
        if (direction == 0) return std::nullopt;
        return 1.0;
    }
    uint64_t warmup() const { return 2; }

    double new_line(double c) {
        line_closes.push(c);
        last = c;
        started = true;
        return static_cast<double>(direction);
    }

    WindowExtremes line_closes;  // the last `lines` line closes
    double last;                 // the newest line close
    bool started;
    int direction;               // 0 before the first line after the start, +1 up, -1 down

    // Once started, the line closes hold the first close at least.
    template <class V>
    void zv_fields(V& v) {
        v(line_closes, last, started, direction);
        v.check(started == (line_closes.pushed() > 0), "line closes unlike the start");
        v.check(direction >= -1 && direction <= 1, "a direction other than -1, 0 or +1");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeLineBreak);
