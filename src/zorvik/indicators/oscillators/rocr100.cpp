/*
 * Divides each close by the one a fixed number of steps earlier and scales the ratio to percent,
 * so an unchanged price gives 100. Nothing is returned until the lookback can supply an old close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/lookback.h"

namespace zorvik::types {

struct Rocr100 {
    static constexpr Facts facts{
        .computes = "Rate-of-change ratio in percent: (close / old) * 100 with old the close `lookback` steps back; "
                    "0.0 when old is 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "lookback", "steps back, 1 to MAX_PERIOD"}},
        .first = "at close lookback + 1",
    };

    static Result<Rocr100, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Rocr100{std::nullopt, Lookback(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto old = closes.push(close);
        if (!old) return std::nullopt;
        // 55 against 50 gives about 110. The 0 for an old close of 0 is a substitute, not a
        // measured fall.
        last = *old == 0.0 ? 0.0 : (close / *old) * 100.0;
        return last;
    }
    // The extra 1 is the current close itself.
    uint64_t warmup() const { return closes.lookback() + 1; }

    std::optional<double> last;
    Lookback closes;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rocr100);
