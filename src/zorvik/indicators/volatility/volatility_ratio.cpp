#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/seeded_average.h"

namespace zorvik::types {

struct VolatilityRatio {
    static constexpr Facts facts{
        .computes = "Volatility ratio: the true range over its exponential average before the bar.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "true ranges in the average's seed, 1 to MAX_PERIOD"}},
        .first = "at bar period + 2 (the first bar only gives a previous close)",
    };

    static Result<VolatilityRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return VolatilityRatio{SeededAverage(a.n(0)), smoothing_factor(a.n(0))};
    }

    // The average is seeded by the mean of the first `period` true ranges
    // (those bars give no value); afterwards each bar reports tr / average
    // (0.0 when the average is not above 0.0) and then moves the average:
    // tr * alpha + average * (1 - alpha), two products and one sum.
    std::optional<double> step(const CheckedCandle& bar) {
        if (!prev_close) {
            prev_close = bar.close;
            return std::nullopt;
        }
        double tr = true_range(bar.high, bar.low, prev_close);
        prev_close = bar.close;
        if (!average.seeded()) {
            average.push(tr, [](double avg, double) { return avg; });
            return std::nullopt;
        }
        double ratio = 0.0;
        average.push(tr, [&](double avg, double x) {
            ratio = avg > 0.0 ? x / avg : 0.0;
            return x * alpha + avg * (1.0 - alpha);
        });
        return ratio;
    }
    uint64_t warmup() const { return average.count() + 2; }

    SeededAverage average;
    double alpha;
    std::optional<double> prev_close{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolatilityRatio);
