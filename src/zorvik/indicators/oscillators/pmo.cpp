/*
 * Turns each pair of successive closes into a percentage change and passes it through two chained
 * EMAs, with a scaling by 10 between them. The first close is only remembered, and the second
 * already gives a value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Pmo {
    static constexpr Facts facts{
        .computes = "Price momentum oscillator: the one-step rate of change smoothed twice by exponential averages "
                    "with factors 2 / p and 2 / q, each seeded by its first input.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "first", "first smoothing period, at least 2"},
                   {ParamKind::Int, "second", "second smoothing period, at least 2"}},
        .first = "at the second close",
    };
    static constexpr bool fused = true;

    static Result<Pmo, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        // A period of 1 would make the smoothing factor 2 / 1 = 2, above 1.
        if (a.n(0) < 2 || a.n(1) < 2) return Err<IndicatorError>{invalid_period("PMO smoothing periods must be >= 2")};
        // The EMA period of 1 lets the first input act as the seed, while the factor is set
        // separately: a period of 20 gives 0.1.
        return Pmo{std::nullopt, std::nullopt, EmaState(1, 2.0 / static_cast<double>(a.n(0))),
                   EmaState(1, 2.0 / static_cast<double>(a.n(1)))};
    }
    std::optional<double> step(double close) {
        if (!prev) {
            prev = close;
            return std::nullopt;
        }
        // A move from 100 to 102 gives about 2; after a close of 0 the rate is taken as 0.
        double roc = *prev == 0.0 ? 0.0 : (close / *prev + (-1.0)) * 100.0;
        prev = close;
        auto e1 = first.push(roc);  // takes only a finite rate
        if (!e1) return std::nullopt;
        auto e2 = second.push(*e1 * 10.0);
        if (!e2) return std::nullopt;
        last = e2;
        return e2;
    }
    uint64_t warmup() const { return 2; }

    std::optional<double> prev;
    std::optional<double> last;
    EmaState first;
    EmaState second;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Pmo);
