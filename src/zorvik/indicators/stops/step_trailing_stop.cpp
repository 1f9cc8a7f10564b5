/*
 * Snaps a trailing stop to multiples of s. Both grid candidates are computed from the current
 * close, then the stored stop and side decide which one applies: the tighter level while the side
 * holds, or the opposite candidate after a crossing.
 */
#include <algorithm>
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct StepTrailingStop {
    static constexpr Facts facts{
        .computes = "Step trailing stop: a stop on a grid of fixed steps, at least one step behind the close, "
                    "ratcheting with the trend and flipping when crossed.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "step", "grid spacing in price units, > 0"}},
        .first = "at the first close",
    };

    static Result<StepTrailingStop, IndicatorError> create(const Args& a) {
        if (!(a.f(0) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return StepTrailingStop{std::nullopt, a.f(0)};
    }
    std::optional<double> step(double x) {
        // Rounding away from price leaves a gap of one up to nearly two steps. With s = 5, a close
        // of 103 gives below = 95 and above = 110, while a close of 100 gives 95 and 105.
        const double below = s * std::floor((x - s) / s);
        const double above = s * std::ceil((x + s) / s);
        if (!stop) {
            stop = below;
        } else if (is_long) {
            // A close equal to the stop does not flip.
            if (x >= *stop) {
                stop = std::max(*stop, below);
            } else {
                is_long = false;
                stop = above;
            }
        } else if (x > *stop) {
            is_long = true;
            stop = below;
        } else {
            stop = std::min(*stop, above);
        }
        return *stop;
    }

    std::optional<double> stop = std::nullopt;
    double s;
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StepTrailingStop);
