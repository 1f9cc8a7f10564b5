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
    static constexpr bool chained = true;

    static Result<Atr, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return Atr{s};
    }
    std::optional<double> step(const CheckedCandle& bar) { return s.update(bar); }
    // The steps of a block of checked bars: one at a time until the average
    // is seeded, then with the previous close and the average in registers.
    template <class Each>
    void step_bars(const CandleColumns& c, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !s.seeded(); ++i) each(i, step(checked_bar(c, i)));
        if (i < n) s.update_seeded(c.from(i), n - i, [&](std::size_t j, double v) { each(i + j, std::optional<double>(v)); });
    }
    uint64_t warmup() const { return s.period(); }

    AtrState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Atr);
