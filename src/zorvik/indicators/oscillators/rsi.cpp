/*
 * Exposes RsiState through the indicator interface. Closes arriving singly through step or in
 * blocks through step_closes advance the same member s, so the two can be mixed on one object.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rsi.h"

namespace zorvik::types {

struct Rsi {
    static constexpr Facts facts{
        .computes = "Relative strength index of the close over Wilder averages.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "Wilder period of the gains and losses, 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };
    static constexpr bool fused = true;
    static constexpr bool chained = true;

    static Result<Rsi, IndicatorError> create(const Args& a) {
        // The period is passed on unchecked: RsiState::create does the checking, and its error is
        // returned before an Rsi exists.
        ZV_TRY(RsiState s, RsiState::create(a.n(0)));
        return Rsi{s};
    }
    std::optional<double> step(double close) { return s.step(close); }
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        s.update_finite(closes, n, each);
    }
    uint64_t warmup() const { return s.warmup(); }

    RsiState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rsi);
