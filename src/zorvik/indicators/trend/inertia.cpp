/*
 * Chains two states: closes feed the relative volatility index, and its values feed a regression
 * line whose result is returned. The line advances only on bars where the index has a value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/linreg.h"
#include "zorvik/steps/rvi_volatility.h"

namespace zorvik::types {

struct Inertia {
    static constexpr Facts facts{
        .computes = "Least-squares smoothing of the relative volatility index.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "rvi_period", "RVI deviation window, 2 to MAX_PERIOD"},
                   {ParamKind::Int, "regression_period", "RVI values in the line, 2 to MAX_PERIOD"}},
        .first = "at bar 2 * rvi_period + regression_period - 2",
    };
    static constexpr bool fused = true;

    static Result<Inertia, IndicatorError> create(const Args& a) {
        uint64_t rvi_period = a.n(0), regression_period = a.n(1);
        // Tested first, so a zero in either position gets the zero-period error rather than one
        // from the checks below.
        if (rvi_period == 0 || regression_period == 0) return Err<IndicatorError>{zero_period()};
        if (auto e = RviState::check(rvi_period)) return Err<IndicatorError>{*e};
        if (auto e = LinRegState::check(regression_period, "linear regression needs period >= 2"))
            return Err<IndicatorError>{*e};
        return Inertia{RviState(rvi_period), LinRegState(regression_period), rvi_period, regression_period};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto v = rvi.update(bar.close);
        // Warm-up bars must not reach the line, whose window counts index values and not bars.
        if (!v) return std::nullopt;
        return line.update(*v);
    }
    // With 14 and 20 the index starts at bar 27 and the line needs 19 more values, so bar 46.
    uint64_t warmup() const { return 2 * rvi_period + regression_period - 2; }

    RviState rvi;
    LinRegState line;
    uint64_t rvi_period;
    uint64_t regression_period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Inertia);
