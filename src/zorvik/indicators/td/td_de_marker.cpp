/*
 * Splits the change between consecutive bars into upward moves of the high and downward moves of
 * the low, and returns the upward share over a window. The first bar only serves as a reference,
 * which is why period + 1 bars are needed.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/window_sum.h"

namespace zorvik::types {

struct TdDeMarker {
    static constexpr Facts facts{
        .computes = "TD DeMarker: the share of upward range extension in the total over the last `period` bars, 0 "
                    "to 1.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars averaged, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<TdDeMarker, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return TdDeMarker{std::nullopt, Ring<double>(n), Ring<double>(n), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_bar) {
            prev_bar = b;
            return std::nullopt;
        }
        const double up_move = b.high - prev_bar->high, down_move = prev_bar->low - b.low;
        // Replaced only after both moves have been taken from the old bar.
        prev_bar = b;
        demax.push(up_move > 0.0 ? up_move : 0.0);
        demin.push(down_move > 0.0 ? down_move : 0.0);
        // Both rings have the same size and are pushed together, so one test covers both.
        if (!demax.full()) return std::nullopt;
        const double n = static_cast<double>(period);
        const double a = sum_oldest_first(demax) / n, c = sum_oldest_first(demin) / n;
        // Avoids 0 / 0 when no bar in the window extended the range, returning the neutral middle.
        if (a + c == 0.0) return 0.5;
        // With period 2, up moves 2 and 1 and down moves 0 and 1 give 1.5 / (1.5 + 0.5) = 0.75.
        return a / (a + c);
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<CheckedCandle> prev_bar;
    Ring<double> demax;
    Ring<double> demin;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdDeMarker);
