/*
 * Passes each close to one ZlemaState and returns its result. The state checks the period in
 * create() and reports its own warmup.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/zlema.h"

namespace zorvik::types {

struct Zlema {
    static constexpr Facts facts{
        .computes = "Zero-lag exponential moving average of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "EMA period, lag (period - 1) / 2; 1 to MAX_PERIOD"}},
        .first = "at close lag + period",
    };
    static constexpr bool fused = true;

    static Result<Zlema, IndicatorError> create(const Args& a) {
        ZV_TRY(ZlemaState s, ZlemaState::create(a.n(0)));
        return Zlema{s};
    }
    std::optional<double> step(double close) { return s.update(close); }
    // The lag counts as well as the period: period 5 has lag 2 and starts at close 7.
    uint64_t warmup() const { return s.warmup(); }

    ZlemaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Zlema);
