/*
 * Smooths the change between closes and the magnitude of that change through two separate pairs of
 * EMAs, then divides the first by the second. The pairs have equal periods and receive a value for
 * the same closes, so they become ready together. The first close only sets prev.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Tsi {
    static constexpr Facts facts{
        .computes = "True strength index: the close change smoothed by two EMAs, over its magnitude smoothed the "
                    "same way, in percent; 0.0 when the magnitude is 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "first", "first smoothing period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "second", "second smoothing period, 1 to MAX_PERIOD"}},
        .first = "at close first + second",
    };
    static constexpr bool fused = true;

    static Result<Tsi, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        if (auto e = check_max({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        return Tsi{std::nullopt, std::nullopt, EmaState(a.n(0)), EmaState(a.n(1)), EmaState(a.n(0)), EmaState(a.n(1))};
    }
    std::optional<double> step(double close) {
        if (!prev) {
            prev = close;
            return std::nullopt;
        }
        double m = close - *prev;
        prev = close;
        // A change that overflowed is dropped from both pairs. prev has already moved on, so the
        // next change is measured from this close.
        if (!std::isfinite(m)) return std::nullopt;
        std::optional<double> num;
        if (auto a1 = mom1.push(m))
            if (auto a2 = mom2.push(*a1)) num = *a2 * 100.0;
        std::optional<double> den;
        if (auto b1 = abs1.push(std::fabs(m))) den = abs2.push(*b1);
        if (!num || !den) return std::nullopt;
        last = *den == 0.0 ? 0.0 : *num / *den;
        return last;
    }
    // Periods 25 and 13 need 25 + 13 - 1 = 37 changes, and the first change comes at close 2, so
    // the first value falls at close 38.
    uint64_t warmup() const { return mom1.period() + mom2.period(); }

    std::optional<double> prev;
    std::optional<double> last;
    EmaState mom1;
    EmaState mom2;
    EmaState abs1;
    EmaState abs2;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Tsi);
