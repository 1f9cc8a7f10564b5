/*
 * Passes each close to CmoState, which keeps the window of changes and computes the result.
 * Creation fails if the state rejects the period.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/cmo.h"

namespace zorvik::types {

struct Cmo {
    static constexpr Facts facts{
        .computes = "Chande momentum oscillator of the close: 100 (G - L) / (G + L) over the gains and losses of "
                    "the last `period` changes; 0.0 on a flat window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "changes summed, 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };

    static Result<Cmo, IndicatorError> create(const Args& a) {
        ZV_TRY(CmoState s, CmoState::create(a.n(0)));
        return Cmo{s};
    }
    std::optional<double> step(double close) { return s.update(close); }
    // A change needs two closes, so `period` changes take one more close: period 14 gives 15.
    uint64_t warmup() const { return s.period() + 1; }

    CmoState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Cmo);
