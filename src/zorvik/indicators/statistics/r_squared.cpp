/*
 * Derives from one rolling line fit both the total variation of the closes and the share its slope
 * explains, and returns their ratio.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/linreg.h"

namespace zorvik::types {

struct RSquared {
    static constexpr Facts facts{
        .computes = "Coefficient of determination of the least-squares line through the last `period` closes; 1.0 "
                    "for a flat window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes the line is fitted to, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<RSquared, IndicatorError> create(const Args& a) {
        if (auto e = LinRegState::check_at_least_two(a.n(0), "R² needs period >= 2")) return Err<IndicatorError>{*e};
        return RSquared{LinRegState(a.n(0))};
    }
    std::optional<double> step(double close) {
        if (!line.push(close) || !line.full()) return std::nullopt;
        const ShiftedMoments& m = line.moments();
        if (m.flat()) return 1.0;
        double n = static_cast<double>(line.period());
        double mean = m.sum() / n;
        // Squared deviations from the mean, taken from two sums: values 1, 2, 3 give 14 - 2 * 2 *
        // 3 = 2.
        double syy = m.sum_sq() - (mean * mean) * n;
        if (!(syy > 0.0)) return 1.0;  // also a NaN difference
        double b = line.slope();
        // The squared slope times the spread of the x positions, denom() / n, is the variation
        // explained by the line.
        double r2 = ((line.denom() / n) * (b * b)) / syy;
        // Rounding can carry the ratio slightly past either end, so it is clamped.
        if (r2 < 0.0) return 0.0;
        if (r2 > 1.0) return 1.0;
        return r2;
    }
    uint64_t warmup() const { return line.period(); }

    LinRegState line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RSquared);
