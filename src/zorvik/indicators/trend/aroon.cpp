/*
 * Feeds each bar's high and low to an Aroon core and publishes the up and down values, with up as
 * the main result. The core holds the window, checks the period and sets the warm-up.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/aroon.h"

namespace zorvik::types {

struct Aroon {
    static constexpr Facts facts{
        .computes = "Aroon up and down: how recently the highest high and the lowest low of the look-back occurred.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "look-back in bars, 1 to MAX_PERIOD"}},
        .outputs = {"up", "down"},
        .first = "at the (period + 1)-th valid bar",
    };

    static Result<Aroon, IndicatorError> create(const Args& a) {
        ZV_TRY(AroonCore c, AroonCore::create(a.n(0)));
        return Aroon{c};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto v = core.update(b.high, b.low);
        // While the core is still filling, neither output is written.
        if (!v) return std::nullopt;
        out.set<0>(v->up);
        out.set<1>(v->down);
        return v->up;
    }
    uint64_t warmup() const { return core.warmup(); }

    AroonCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Aroon);
