/*
 * Passes each close to one WmaState, which does the weighting and returns a value when it has one.
 * The period is checked by that state's create() and read back from it for warmup(), not stored
 * here.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/wma.h"

namespace zorvik::types {

struct Wma {
    static constexpr Facts facts{
        .computes = "Linearly weighted moving average of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes weighted 1 (oldest) to period (newest), 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Wma, IndicatorError> create(const Args& a) {
        ZV_TRY(WmaState s, WmaState::create(a.n(0)));
        return Wma{std::move(s)};
    }
    std::optional<double> step(double close) { return s.update(close); }
    uint64_t warmup() const { return s.period(); }

    WmaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Wma);
