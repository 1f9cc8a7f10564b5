/*
 * Takes the slope of a rolling least-squares line and converts it from rise per step to an angle
 * in degrees.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/steps/linreg.h"

namespace zorvik::types {

struct LinRegAngle {
    static constexpr Facts facts{
        .computes = "Angle of the least-squares line through the last `period` closes, in degrees.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes the line is fitted to, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<LinRegAngle, IndicatorError> create(const Args& a) {
        if (auto e = LinRegState::check_at_least_two(a.n(0), "linear regression slope needs period >= 2")) return Err<IndicatorError>{*e};
        return LinRegAngle{LinRegState(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto b = line.update_slope(close);
        if (!b) return std::nullopt;
        // The result lies between -90 and 90 and depends on the price scale: a slope of 1 gives 45
        // degrees, while the same closes divided by 10 give about 5.7.
        return std::atan(*b) * kRadToDeg;
    }
    uint64_t warmup() const { return line.period(); }

    LinRegState line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LinRegAngle);
