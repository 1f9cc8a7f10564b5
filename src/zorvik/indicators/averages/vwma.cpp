/*
 * Hands the close and volume of each bar to one VwmaState and returns its result. That state
 * checks the period when created, and a copy is kept beside it for warmup().
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/vwma.h"

namespace zorvik::types {

struct Vwma {
    static constexpr Facts facts{
        .computes = "Volume-weighted moving average of the close over `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };

    static Result<Vwma, IndicatorError> create(const Args& a) {
        ZV_TRY(VwmaState s, VwmaState::create(a.n(0)));
        // The state is moved, so s must not be used after this line.
        return Vwma{std::move(s), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar) { return s.update(bar.close, bar.volume); }
    uint64_t warmup() const { return period; }

    VwmaState s;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Vwma);
