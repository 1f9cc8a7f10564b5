/*
 * Runs each close through a chain of six EMAs and blends the last four with weights fixed in
 * create(). step() goes one close at a time; step_closes() uses it until the whole chain moves,
 * then works on local copies of the values and stores them back at the end. Both paths share emas,
 * so they can follow one another.
 */
#include <array>

#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct T3 {
    static constexpr Facts facts{
        .computes = "Tillson T3: a weighted combination of the last four EMAs of a chain of six.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "period of the six EMAs, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "a", "volume factor, 0 to 1"}},
        .first = "at close 6 * period - 5",
    };
    static constexpr bool fused = true;
    static constexpr bool chained = true;

    static Result<T3, IndicatorError> create(const Args& args) {
        if (auto e = check_periods(args, {0})) return Err<IndicatorError>{*e};
        double a = args.f(1);
        // Written as a negated range test so that NaN is rejected too.
        if (!(a >= 0.0 && a <= 1.0))
            return Err<IndicatorError>{invalid_period("T3 volume factor must be a finite value in [0.0, 1.0]")};
        T3 t;
        t.period = args.n(0);
        t.emas.fill(EmaState(t.period));
        // The four weights sum to 1, so a constant series is reproduced up to rounding: a = 0.7
        // gives -0.343, 2.499, -6.069 and 4.913. With a = 0 only c4 = 1 remains, which leaves the
        // third EMA alone.
        double a3 = a * (a * a);
        t.c1 = -a3;
        t.c2 = (a * a) * 3.0 + a3 * 3.0;
        t.c3 = ((a * a) * -6.0 - a * 3.0) - a3 * 3.0;
        t.c4 = (a * a) * 3.0 + ((a * 3.0 + 1.0) + a3);
        return t;
    }
    std::optional<double> step(double close) {
        double e[6];
        std::optional<double> x = close;
        for (std::size_t i = 0; i < 6; ++i) {
            x = emas[i].push(*x);
            // An EMA is fed only once the one before it has a value, so each stage adds period - 1
            // closes of delay.
            if (!x) return std::nullopt;
            e[i] = *x;
        }
        return ((e[5] * c1 + e[4] * c2) + e[3] * c3) + e[2] * c4;
    }
    // The steps of a block of finite closes: step() while the chain fills,
    // then, once the last EMA moves (and so every one before it), the six
    // recurrences with their values in registers.
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !emas[5].moving(); ++i) each(i, step(closes[i]));
        if (i == n) return;
        double e0 = emas[0].value(), e1 = emas[1].value(), e2 = emas[2].value(), e3 = emas[3].value(),
               e4 = emas[4].value(), e5 = emas[5].value();
        for (; i < n; ++i) {
            e0 = emas[0].next(e0, closes[i]);
            e1 = emas[1].next(e1, e0);
            e2 = emas[2].next(e2, e1);
            e3 = emas[3].next(e3, e2);
            e4 = emas[4].next(e4, e3);
            e5 = emas[5].next(e5, e4);
            each(i, std::optional<double>(((e5 * c1 + e4 * c2) + e3 * c3) + e2 * c4));
        }
        // Without this store a later call would resume from the values before the block.
        for (std::size_t k = 0; const double e : {e0, e1, e2, e3, e4, e5}) emas[k++].set_moving(e);
    }
    uint64_t warmup() const { return 6 * period - 5; }

    std::array<EmaState, 6> emas;
    uint64_t period = 1;
    double c1 = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(T3);
