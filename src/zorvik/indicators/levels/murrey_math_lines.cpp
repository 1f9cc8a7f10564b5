/*
 * Keeps the highs and lows of the last `period` bars in two windows and divides the span between
 * the highest high and lowest low into eighths. The main value returned is the top line, mm8_8.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct MurreyMathLines {
    static constexpr Facts facts{
        .computes = "Murrey math lines: the high-low range of the last `period` bars in eighths.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the frame, 1 to MAX_PERIOD"}},
        .outputs = {"mm8_8", "mm7_8", "mm6_8", "mm5_8", "mm4_8", "mm3_8", "mm2_8", "mm1_8", "mm0_8"},
        .first = "at the period-th bar",
    };

    static Result<MurreyMathLines, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return MurreyMathLines{WindowExtremes(n), WindowExtremes(n), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<9>& out) {
        highs.push(b.high);
        lows.push(b.low);
        // Both windows have the same length and are pushed together, so one fullness test covers
        // both.
        if (!highs.full()) return std::nullopt;
        const double lo = lows.lowest();
        const double step = (highs.highest() - lo) * 0.125;
        out.set<8>(lo + step * 0.0);
        out.set<7>(lo + step);
        out.set<6>(lo + (step + step));
        // Outputs are listed from the top down, so the k-th eighth goes to index 8 - k. With a low
        // of 100 and a high of 108 the step is 1, and k = 5 writes 105 to index 3, mm5_8.
        for (std::size_t k = 3; k <= 8; ++k) out[8 - k] = lo + step * static_cast<double>(k);
        return out[0];
    }
    uint64_t warmup() const { return period; }

    WindowExtremes highs;
    WindowExtremes lows;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MurreyMathLines);
