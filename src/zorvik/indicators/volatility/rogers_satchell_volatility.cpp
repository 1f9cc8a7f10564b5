/*
 * Estimates volatility from the four prices of each bar in a way that leaves out a steady move
 * from open to close. step computes one term per bar, and window holds the rolling state and
 * decides when a value is ready.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/range_volatility.h"

namespace zorvik::types {

struct RogersSatchellVolatility {
    static constexpr Facts facts{
        .computes = "Rogers-Satchell volatility: ln(high/close) ln(high/open) + ln(low/close) ln(low/open), "
                    "averaged over the window (the first product fused into the sum).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, at least 1 (no upper bound: the window grows with the bars)"},
                   {ParamKind::Int, "annualization", "periods per year, at least 1; the value scales by its square root"}},
        .first = "at the period-th bar",
    };
    static constexpr bool fused = true;

    static Result<RogersSatchellVolatility, IndicatorError> create(const Args& a) {
        ZV_TRY(RangeVolatilityWindow w, RangeVolatilityWindow::create(a.n(0), a.n(1), 1.0));
        return RogersSatchellVolatility{w};
    }
    // The bar's term enters the window as it is (a zero low makes it infinite).
    std::optional<double> step(const CheckedCandle& bar) {
        // A bar that opens at its low and closes at its high gives 0, since each product then has
        // a zero factor.
        double second = std::log(bar.low / bar.close) * std::log(bar.low / bar.open);
        // The fused multiply-add rounds once, so splitting it into a product and a sum can change
        // the last bits of the result.
        return window.push(std::fma(std::log(bar.high / bar.close), std::log(bar.high / bar.open), second));
    }
    uint64_t warmup() const { return window.period(); }

    RangeVolatilityWindow window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RogersSatchellVolatility);
