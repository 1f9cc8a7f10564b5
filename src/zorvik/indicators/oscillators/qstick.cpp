/*
 * Pushes each bar's signed body into a simple moving average and returns the mean, or nothing
 * until enough bars have arrived.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct Qstick {
    static constexpr Facts facts{
        .computes = "Qstick: the simple average of the bar bodies (close - open).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars averaged, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<Qstick, IndicatorError> create(const Args& a) {
        ZV_TRY(SmaState sma, SmaState::create(a.n(0)));
        return Qstick{sma};
    }
    // Signs are kept, so bodies of 2, -1 and 2 average to 1.
    std::optional<double> step(const CheckedCandle& bar) { return sma.update(bar.close - bar.open); }
    uint64_t warmup() const { return sma.period(); }

    SmaState sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Qstick);
