/*
 * Passes each close to one SmmaState and returns what it gives. The state checks the period when
 * created and is also the source of warmup(), so no second copy of the period has to be kept in
 * step.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/smma.h"

namespace zorvik::types {

struct Smma {
    static constexpr Facts facts{
        .computes = "Smoothed moving average of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "weight 1 / period, seeded by the mean of period closes; 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Smma, IndicatorError> create(const Args& a) {
        ZV_TRY(SmmaState s, SmmaState::create(a.n(0)));
        return Smma{s};
    }
    std::optional<double> step(double close) { return s.update(close); }
    uint64_t warmup() const { return s.period(); }

    SmmaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Smma);
