/*
 * Reports how much of the recent deviation of the closes fell on rising ones, in percent. rvi does
 * the work and holds the rolling state; the struct around it forwards each close and keeps the
 * period for warmup.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rvi_volatility.h"

namespace zorvik::types {

struct RviVolatility {
    static constexpr Facts facts{
        .computes = "Relative volatility index of the close: the standard deviation of the window credited to up or "
                    "down closes, Wilder-smoothed, as the up share in percent.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the deviation window and the smoothing, 2 to MAX_PERIOD"}},
        .first = "at the (2 * period - 1)-th close",
    };
    static constexpr bool fused = true;

    static Result<RviVolatility, IndicatorError> create(const Args& a) {
        ZV_TRY(RviState s, RviState::create(a.n(0)));
        return RviVolatility{s, a.n(0)};
    }
    std::optional<double> step(double close) { return rvi.update(close); }
    // The deviation window and the smoothing overlap by one close: a period of 14 needs 14 + 13 =
    // 27.
    uint64_t warmup() const { return 2 * period - 1; }

    RviState rvi;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RviVolatility);
