/*
 * Draws bands around the rolling mean of the spread and places the newest spread within them. That
 * spread is pushed before the mean and variance are read, so it takes part in the bands it is
 * measured against.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik::types {

struct SpreadBollingerBands {
    static constexpr Facts facts{
        .computes = "Bollinger bands of the spread close - reference, with its %B.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "spreads in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "num_std", "band width in standard deviations, > 0"}},
        .outputs = {"middle", "upper", "lower", "percent_b"},
        .first = "at the period-th step",
    };

    static Result<SpreadBollingerBands, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "spread bollinger bands needs period >= 2"))
            return Err<IndicatorError>{*e};
        // Written as a negation so that NaN is refused too; a positive factor keeps the upper band
        // from falling below the lower.
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{invalid_parameter("spread bollinger bands needs num_std > 0")};
        return SpreadBollingerBands{ShiftedMoments(static_cast<std::size_t>(a.n(0))), a.n(0), a.f(1)};
    }
    std::optional<double> step(double x, double y, Outs<4>& out) {
        const double s = x - y;
        spreads.push(s);
        if (!spreads.full()) return std::nullopt;
        const double middle = spreads.mean();
        const double band = std::sqrt(spreads.variance()) * num_std;
        const double upper = middle + band, lower = middle - band;
        out.set<0>(middle);
        out.set<1>(upper);
        out.set<2>(lower);
        // With middle 10, band 4 and a spread of 12 this is (12 - 6) / 8 = 0.75. A spread outside
        // the bands gives a value below 0 or above 1. Bands of no width would divide by zero, so
        // the centre, 0.5, is reported.
        out.set<3>(band == 0.0 ? 0.5 : (s - lower) / (upper - lower));
        return middle;
    }
    uint64_t warmup() const { return period; }

    ShiftedMoments spreads;
    uint64_t period;
    double num_std;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SpreadBollingerBands);
