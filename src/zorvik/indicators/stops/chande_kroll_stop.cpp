/*
 * Works in two stages. The first takes the price channel and average true range of the last p bars
 * and shifts each channel edge inward by the offset. The second keeps the extremes of the last q
 * shifted edges and publishes them as the two stops. The second stage receives nothing until the
 * first is ready.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/donchian.h"
#include "zorvik/steps/wilder.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct ChandeKrollStop {
    static constexpr Facts facts{
        .computes = "Chande-Kroll stop: the highest high and lowest low of the last p bars moved toward price by x "
                    "average true ranges, then the lowest raised low (long stop) and the highest lowered high "
                    "(short stop) of the last q such levels.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "p", "average true range length and first-stage window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "x", "first-stage offset in average true ranges, > 0"},
                   {ParamKind::Int, "q", "second-stage window of first-stage levels, 1 to MAX_PERIOD"}},
        .outputs = {"stop_long", "stop_short"},
        .first = "at the (p + q - 1)-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<ChandeKrollStop, IndicatorError> create(const Args& a) {
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        // Both lengths are checked here because the objects below are built by plain constructors,
        // which cannot return an error.
        if (auto e = check_periods(a, {2, 0})) return Err<IndicatorError>{*e};
        auto q = static_cast<std::size_t>(a.n(2));
        return ChandeKrollStop{AtrState(a.n(0)), DonchianCore(a.n(0)), MonotonicWindow<GreaterZeroSigned>(q),
                               MonotonicWindow<LessZeroSigned>(q), a.f(1), a.n(0), a.n(2)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto atr_value = atr.update(b);
        auto channel = first_stage.update(b.high, b.low);
        // Tested only after both updates, so a bar that one of them cannot yet answer still
        // reaches the other.
        if (!channel || !atr_value) return std::nullopt;
        double offset = *atr_value * x;
        high_stops.push(channel->upper - offset);
        low_stops.push(channel->lower + offset);
        // Both windows have length q and are pushed together, so one test covers the pair.
        if (!high_stops.full()) return std::nullopt;
        // The long stop comes from the low side: raised lows of 95, 97 and 96 give 95.
        out.set<0>(low_stops.value());
        out.set<1>(high_stops.value());
        return low_stops.value();
    }
    // With p = 10 and q = 9, the first level comes at bar 10 and the ninth at bar 18.
    uint64_t warmup() const { return p + q - 1; }

    AtrState atr;
    DonchianCore first_stage;
    MonotonicWindow<GreaterZeroSigned> high_stops;
    MonotonicWindow<LessZeroSigned> low_stops;
    double x;
    uint64_t p;
    uint64_t q;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ChandeKrollStop);
