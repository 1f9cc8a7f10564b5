/*
 * Expresses the distance of the close from its own simple average as a percentage of that average.
 * The current close enters the average before the comparison.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct DisparityIndex {
    static constexpr Facts facts{
        .computes = "Disparity index: the close against its simple average, in percent of the average; 0.0 when the "
                    "average is 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "SMA period, 1 to MAX_PERIOD"}},
        .first = "at close period",
    };

    static Result<DisparityIndex, IndicatorError> create(const Args& a) {
        ZV_TRY(SmaState sma, SmaState::create(a.n(0)));
        return DisparityIndex{sma};
    }
    std::optional<double> step(double close) {
        auto ma = sma.update(close);
        if (!ma) return std::nullopt;
        // Closes 90 and 110 with period 2 have the average 100, so the result is 10. An average of
        // zero cannot serve as divisor.
        return *ma == 0.0 ? 0.0 : ((close - *ma) * 100.0) / *ma;
    }
    uint64_t warmup() const { return sma.period(); }

    SmaState sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DisparityIndex);
