/*
 * Keeps one stop level and a side, both carried from close to close. While the side holds, the
 * level moves only toward price; a crossing close replaces it with a level on the other side of
 * that close.
 */
#include <algorithm>
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct PercentageTrailingStop {
    static constexpr Facts facts{
        .computes = "Percentage trailing stop: a fixed percentage of the close behind price, ratcheting with the "
                    "trend and flipping when the close crosses it.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "percentage", "stop distance in percent of |close|, > 0"}},
        .first = "at the first close",
    };

    static Result<PercentageTrailingStop, IndicatorError> create(const Args& a) {
        if (!(a.f(0) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return PercentageTrailingStop{std::nullopt, a.f(0)};
    }
    std::optional<double> step(double x) {
        // The absolute value keeps the distance from turning negative when closes are below zero.
        double distance = std::fabs(x) * percentage / 100.0;
        if (!stop) {
            stop = x - distance;
        } else if (is_long) {
            if (x >= *stop) {
                // With 5 percent, closes 100 and 110 give stops 95 and 104.5; a close of 104 then
                // flips to short at 104 + 5.2 = 109.2.
                stop = std::max(*stop, x - distance);
            } else {
                is_long = false;
                stop = x + distance;
            }
        } else if (x > *stop) {
            is_long = true;
            stop = x - distance;
        } else {
            stop = std::min(*stop, x + distance);
        }
        return *stop;
    }

    std::optional<double> stop = std::nullopt;
    double percentage;
    bool is_long = true;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PercentageTrailingStop);
