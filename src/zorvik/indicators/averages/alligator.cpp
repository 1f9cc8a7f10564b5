/*
 * Feeds each bar's high and low to an Alligator state and passes its three lines on as outputs.
 * The state judges the periods in create, and ZV_TRY hands its error back when it refuses them.
 * The first line serves both as output 0 and as the step's value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/alligator.h"

namespace zorvik::types {

struct Alligator {
    static constexpr Facts facts{
        .computes = "Alligator: jaw, teeth and lips, smoothed averages of the median price.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "jaw", "jaw SMMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "teeth", "teeth SMMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "lips", "lips SMMA period, 1 to MAX_PERIOD"}},
        .outputs = {"jaw", "teeth", "lips"},
        .first = "at the bar of the longest period",
    };

    static Result<Alligator, IndicatorError> create(const Args& a) {
        ZV_TRY(AlligatorState s, AlligatorState::create(a.n(0), a.n(1), a.n(2)));
        return Alligator{s};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<3>& out) {
        auto lines = s.update(bar.high, bar.low);
        // Returning here before any set leaves the outputs untouched on a bar that gives no lines.
        if (!lines) return std::nullopt;
        out.set<0>((*lines)[0]);
        out.set<1>((*lines)[1]);
        out.set<2>((*lines)[2]);
        return (*lines)[0];
    }
    uint64_t warmup() const { return s.warmup_period(); }

    AlligatorState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Alligator);
