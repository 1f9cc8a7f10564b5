/*
 * Exposes the rolling line fit's slope unchanged, with the fit holding all the state.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/linreg.h"

namespace zorvik::types {

struct LinRegSlope {
    static constexpr Facts facts{
        .computes = "Slope of the least-squares line through the last `period` closes, per step.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes the line is fitted to, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<LinRegSlope, IndicatorError> create(const Args& a) {
        // A single point fixes no slope, hence the minimum of two.
        if (auto e = LinRegState::check_at_least_two(a.n(0), "linear regression slope needs period >= 2")) return Err<IndicatorError>{*e};
        return LinRegSlope{LinRegState(a.n(0))};
    }
    // Closes 1, 3, 5 with period 3 give 2.0; the unit is price per step, so the value scales with
    // the closes.
    std::optional<double> step(double close) { return line.update_slope(close); }
    uint64_t warmup() const { return line.period(); }

    LinRegState line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LinRegSlope);
