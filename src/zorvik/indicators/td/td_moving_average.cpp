/*
 * Averages the midpoint of the bars over two windows and publishes both averages once the longer
 * one has filled. The same midpoint goes into both states on each step, so their windows end on
 * the same bar. The create step keeps the first period strictly shorter, which lets warmup follow
 * the second state alone.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct TdMovingAverage {
    static constexpr Facts facts{
        .computes = "TD moving average: two simple averages of the bar midpoint.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "st1_period", "bars in the first average, below st2_period"},
                   {ParamKind::Int, "st2_period", "bars in the second average, up to MAX_PERIOD"}},
        .outputs = {"st1", "st2"},
        .first = "at bar st2_period",
    };

    static Result<TdMovingAverage, IndicatorError> create(const Args& a) {
        const uint64_t st1 = a.n(0), st2 = a.n(1);
        if (st1 == 0 || st2 == 0) return Err<IndicatorError>{zero_period()};
        if (st1 >= st2)
            return Err<IndicatorError>{invalid_period("TD moving average ST1 period must be strictly less than ST2")};
        ZV_TRY(SmaState s1, SmaState::create(st1));
        ZV_TRY(SmaState s2, SmaState::create(st2));
        return TdMovingAverage{s1, s2};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        const double m = overflow_safe_midpoint(b.high, b.low);
        // Both averages advance before either is tested; returning early on the first would leave
        // the second short of bars.
        auto v1 = first.update(m);
        auto v2 = second.update(m);
        if (!v1 || !v2) return std::nullopt;
        out.set<0>(*v1);
        out.set<1>(*v2);
        return *v1;
    }
    uint64_t warmup() const { return second.period(); }

    SmaState first;
    SmaState second;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdMovingAverage);
