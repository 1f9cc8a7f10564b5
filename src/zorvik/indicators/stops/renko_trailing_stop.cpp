/*
 * Follows closes with a level that advances in whole bricks and returns a stop one brick behind
 * it. The first close sets the level, and each flip sets it again to the crossing close, so the
 * brick grid is not fixed to round prices.
 */
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct RenkoTrailingStop {
    static constexpr Facts facts{
        .computes = "Renko trailing stop: one brick behind a brick level that moves only in whole bricks, flipping "
                    "when the close passes a brick beyond the level.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "brick", "brick size in price units, > 0"}},
        .first = "at the first close",
    };

    static Result<RenkoTrailingStop, IndicatorError> create(const Args& a) {
        if (!(a.f(0) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return RenkoTrailingStop{std::nullopt, a.f(0)};
    }
    std::optional<double> step(double x) {
        if (!level) {
            level = x;
            return x - b;
        }
        double& l = *level;
        if (up) {
            if (x < l - b) {
                up = false;
                l = x;
                return x + b;
            }
            // With brick 2 and level 100, a close of 105 gives floor(2.5) = 2 bricks, so the level
            // becomes 104 and the stop 102. A close of 101 then flips to short with stop 103.
            double n = std::floor((x - l) / b);
            // A pullback makes n negative, and this guard keeps the level from retreating.
            if (n >= 1.0) l = l + b * n;
            return l - b;
        }
        if (x > l + b) {
            up = true;
            l = x;
            return x - b;
        }
        double n = std::floor((l - x) / b);
        if (n >= 1.0) l = l - b * n;
        return l + b;
    }

    std::optional<double> level = std::nullopt;
    double b;
    bool up = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RenkoTrailingStop);
