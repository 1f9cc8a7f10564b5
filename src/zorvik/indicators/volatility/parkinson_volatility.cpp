/*
 * Estimates volatility from the high and low of each bar alone. step squares the log range and
 * passes it to window, which keeps the rolling state and returns a value once it has enough bars.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/range_volatility.h"

namespace zorvik::types {

struct ParkinsonVolatility {
    static constexpr Facts facts{
        .computes = "Parkinson volatility: the mean squared log high-low range, scaled by 1 / (4 ln 2).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, at least 1 (no upper bound: the window grows with the bars)"},
                   {ParamKind::Int, "annualization", "periods per year, at least 1; the value scales by its square root"}},
        .first = "at the period-th bar",
    };

    static Result<ParkinsonVolatility, IndicatorError> create(const Args& a) {
        // The last argument is 1 / (4 ln 2); since the window holds this scale, step pushes the
        // bare square.
        ZV_TRY(RangeVolatilityWindow w, RangeVolatilityWindow::create(a.n(0), a.n(1), 0.3606737602222412));
        return ParkinsonVolatility{w};
    }
    // The bar's term enters the window as it is (a zero low makes it infinite).
    std::optional<double> step(const CheckedCandle& bar) {
        // High 102 over low 100 gives u of about 0.0198 and a pushed term of about 0.000392.
        double u = std::log(bar.high / bar.low);
        return window.push(u * u);
    }
    uint64_t warmup() const { return window.period(); }

    RangeVolatilityWindow window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ParkinsonVolatility);
