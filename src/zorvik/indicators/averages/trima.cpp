/*
 * Averages the closes with one SmaState and feeds its results to a second, which stays idle until
 * the first has a value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct Trima {
    static constexpr Facts facts{
        .computes = "Triangular moving average, a simple average of a simple average.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "SMA(period - period / 2) of the close, then SMA(period / 2 + 1); 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Trima, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        // The lengths add up to n + 1, so the first value falls on close n: n = 4 gives 2 and 3,
        // and n = 5 gives 3 and 3.
        return Trima{SmaState(n - n / 2), SmaState(n / 2 + 1), n};
    }
    std::optional<double> step(double close) {
        auto inner = first.update(close);
        if (!inner) return std::nullopt;
        return second.update(*inner);
    }
    uint64_t warmup() const { return period; }

    SmaState first;
    SmaState second;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Trima);
