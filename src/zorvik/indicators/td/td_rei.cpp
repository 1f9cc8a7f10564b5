/*
 * Compares each bar with the one two bars back and sums the high and low moves, signed and
 * absolute, over a window; the result is their ratio in percent. A bar's signed move counts only
 * if one of two overlap tests against older bars passes. The first 8 bars only fill the history,
 * so the terms start at bar 9.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/window_sum.h"

namespace zorvik::types {

struct TdRei {
    static constexpr Facts facts{
        .computes = "TD range expansion index: conditional range extension against its absolute size over the last "
                    "`period` bars, -100 to 100.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "terms summed, 1 to MAX_PERIOD"}},
        .first = "at bar period + 8",
    };

    static Result<TdRei, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return TdRei{Ring<CheckedCandle>(8), Ring<double>(n), Ring<double>(n), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!bars.full()) {
            bars.push(b);
            return std::nullopt;
        }
        // The bar k bars back.
        auto ago = [this](std::size_t k) -> const CheckedCandle& { return bars[8 - k]; };
        // With the ring full, index 0 is 8 bars back and index 7 is the previous bar, so k must
        // stay within 1 to 8.
        const double h = b.high, l = b.low;
        const bool now_overlaps = (h >= ago(5).low || h >= ago(6).low) && (l <= ago(5).high || l <= ago(6).high);
        const bool back_overlaps = (ago(2).high >= ago(7).close || ago(2).high >= ago(8).close) &&
                                   (ago(2).low <= ago(7).close || ago(2).low <= ago(8).close);
        const double term = now_overlaps || back_overlaps ? (h - ago(2).high) + (l - ago(2).low) : 0.0;
        // The absolute move is added even when the overlap tests fail, which pulls the index
        // towards zero.
        const double abs_term = std::fabs(h - ago(2).high) + std::fabs(l - ago(2).low);
        terms.push(term);
        abs_terms.push(abs_term);
        // The current bar is stored after its terms are computed; pushing sooner would shift what
        // ago(k) refers to.
        bars.push(b);
        if (!terms.full()) return std::nullopt;
        const double s = sum_oldest_first(terms), a = sum_oldest_first(abs_terms);
        if (a == 0.0) return 0.0;
        double v = 100.0 * s / a;
        // The signed sum cannot exceed the absolute one in exact arithmetic, so the clamp deals
        // with rounding.
        if (v > 100.0) v = 100.0;
        if (v < -100.0) v = -100.0;
        return v;
    }
    uint64_t warmup() const { return period + 8; }

    Ring<CheckedCandle> bars;  // the 8 bars before the current one
    Ring<double> terms;
    Ring<double> abs_terms;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdRei);
