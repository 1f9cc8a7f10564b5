/*
 * Keeps past closes in a lookback and divides each new close by the one the set number of steps
 * earlier, returning nothing until such a close exists.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/lookback.h"

namespace zorvik::types {

struct Rocr {
    static constexpr Facts facts{
        .computes = "Rate-of-change ratio: close / old with old the close `lookback` steps back; 0.0 when old is 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "lookback", "steps back, 1 to MAX_PERIOD"}},
        .first = "at close lookback + 1",
    };

    static Result<Rocr, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Rocr{std::nullopt, Lookback(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto old = closes.push(close);
        if (!old) return std::nullopt;
        // 110 against 100 gives 1.1; an old close of 0 gives 0 instead of a division.
        last = *old == 0.0 ? 0.0 : close / *old;
        return last;
    }
    // With a lookback of 3, close 4 is the first with a partner, close 1.
    uint64_t warmup() const { return closes.lookback() + 1; }

    std::optional<double> last;
    Lookback closes;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rocr);
