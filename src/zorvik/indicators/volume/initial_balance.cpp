/*
 * Reports the high and low of the opening bars, passing each bar to OpeningBars and then copying
 * out what it holds. While the opening period is still running, the two outputs can widen from bar
 * to bar.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/opening_range.h"

namespace zorvik::types {

struct InitialBalance {
    static constexpr Facts facts{
        .computes = "Initial balance: the high and low of the first `period` bars the object sees, reported on "
                    "every bar.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the balance, 1 to MAX_PERIOD"}},
        .outputs = {"high", "low"},
        .first = "at the first bar",
    };

    static Result<InitialBalance, IndicatorError> create(const Args& a) {
        ZV_TRY(OpeningBars r, OpeningBars::create(a.n(0)));
        return InitialBalance{r};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        // Must precede the reads below, so that the first bar already reports its own range.
        range.take(b);
        out.set<0>(range.high);
        out.set<1>(range.low);
        return range.high;
    }

    OpeningBars range{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(InitialBalance);
