/*
 * Averages closes through one SmaState, which checks the period and reports the warmup. step() and
 * step_closes() advance that same state, so a close must go through just one of them, in series
 * order.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct Sma {
    static constexpr Facts facts{
        .computes = "Simple moving average of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes averaged, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Sma, IndicatorError> create(const Args& a) {
        ZV_TRY(SmaState s, SmaState::create(a.n(0)));
        return Sma{s};
    }
    std::optional<double> step(double close) { return s.update(close); }
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        // Results reach the caller through each, not as a return value.
        s.update_finite(closes, n, each);
    }
    uint64_t warmup() const { return s.warmup(); }

    SmaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Sma);
