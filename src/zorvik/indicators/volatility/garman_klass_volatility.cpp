/*
 * Estimates volatility from the open, high, low and close of each bar, without looking at the
 * previous bar. step reduces a bar to one variance term and hands it to window, which holds the
 * rolling state and decides when a value is ready. The period is also read back from window, so it
 * is stored in one place.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/range_volatility.h"

namespace zorvik::types {

struct GarmanKlassVolatility {
    static constexpr Facts facts{
        .computes = "Garman-Klass volatility: half the squared log range less (2 ln 2 - 1) times the squared log "
                    "open-to-close move, averaged over the window.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, at least 1 (no upper bound: the window grows with the bars)"},
                   {ParamKind::Int, "annualization", "periods per year, at least 1; the value scales by its square root"}},
        .first = "at the period-th bar",
    };

    static Result<GarmanKlassVolatility, IndicatorError> create(const Args& a) {
        // The scale is 1.0 because step already puts the weights into each term.
        ZV_TRY(RangeVolatilityWindow w, RangeVolatilityWindow::create(a.n(0), a.n(1), 1.0));
        return GarmanKlassVolatility{w};
    }
    // The bar's term enters the window as it is (a zero low makes it infinite).
    std::optional<double> step(const CheckedCandle& bar) {
        double u = std::log(bar.high / bar.low);
        double v = std::log(bar.close / bar.open);
        // With u = 0.02 and v = 0.01 the term is 0.0002 - 0.0000386, about 0.000161.
        return window.push((u * 0.5) * u + v * (v * -0.3862943611198906));
    }
    uint64_t warmup() const { return window.period(); }

    RangeVolatilityWindow window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GarmanKlassVolatility);
