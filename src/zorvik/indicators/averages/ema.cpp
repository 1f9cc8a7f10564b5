/*
 * Advances one EMA state either a close at a time or over a whole block. The block path steps
 * normally until the average moves, then works on a local value. Both paths leave the result in
 * the same state, so they can follow one another.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Ema {
    static constexpr Facts facts{
        .computes = "Exponential moving average of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the seed mean, alpha 2 / (period + 1); 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };
    static constexpr bool fused = true;
    static constexpr bool chained = true;

    static Result<Ema, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState s, EmaState::create(a.n(0)));
        return Ema{s};
    }
    std::optional<double> step(double close) { return s.push(close); }
    // The steps of a block of finite closes, the value in a register once
    // the average moves.
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !s.moving(); ++i) each(i, step(closes[i]));
        // A block that ends during warmup has no moving value to read or store back.
        if (i == n) return;
        double v = s.value();
        for (; i < n; ++i) {
            v = s.next(v, closes[i]);
            each(i, std::optional<double>(v));
        }
        // Without this store the next call would continue from the value before the block.
        s.set_moving(v);
    }
    uint64_t warmup() const { return s.warmup(); }

    EmaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Ema);
