/*
 * Splits each bar body into an up part and a down part, keeps a rolling sum of each, and returns
 * the up share of the total in percent. Both windows have the same length and are pushed on every
 * bar, so they fill together and testing one is enough.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct IntradayMomentumIndex {
    static constexpr Facts facts{
        .computes = "Intraday momentum index: the RSI of the bar bodies (close - open) over the last `period` bars; "
                    "50.0 when the window holds only doji bars.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<IntradayMomentumIndex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        auto n = static_cast<std::size_t>(a.n(0));
        return IntradayMomentumIndex{CountedSum(n), CountedSum(n)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        double d = bar.close - bar.open;
        // A bar from 10 to 12 pushes 2 up and 0 down; a doji pushes 0 to both.
        up.push(d > 0.0 ? d : 0.0);
        down.push(-d > 0.0 ? -d : 0.0);
        if (!up.full()) return std::nullopt;
        double u = up.sum();
        double total = u + down.sum();
        if (total == 0.0) return 50.0;
        // Sums of 6 up and 2 down give 600 / 8 = 75.
        return (u * 100.0) / total;
    }
    uint64_t warmup() const { return up.length(); }

    // A side whose window holds no move sums to exactly 0.
    CountedSum up;
    CountedSum down;
};

}  // namespace zorvik::types

ZORVIK_TYPE(IntradayMomentumIndex);
