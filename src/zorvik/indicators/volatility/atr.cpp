#include "zorvik/kit/type.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct Atr {
    static constexpr Facts facts{
        .computes = "Average true range: Wilder average of the true range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "Wilder period, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };
    static constexpr bool fused = true;

    static Result<Atr, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return Atr{s};
    }
    std::optional<double> step(const CheckedCandle& bar) { return s.update(bar); }
    uint64_t warmup() const { return s.period(); }

    AtrState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Atr);
