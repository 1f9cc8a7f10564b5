/*
 * Publishes the edges of a rolling high-low channel directly as stops, with no offset, side or
 * ratchet.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/donchian.h"

namespace zorvik::types {

struct DonchianStop {
    static constexpr Facts facts{
        .computes = "Donchian stop: the lowest low (long stop) and highest high (short stop) of the last `period` "
                    "valid bars, the current bar included.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the channel, 1 to MAX_PERIOD"}},
        .outputs = {"stop_long", "stop_short"},
        .first = "at the period-th valid bar",
    };

    static Result<DonchianStop, IndicatorError> create(const Args& a) {
        ZV_TRY(DonchianCore c, DonchianCore::create(a.n(0)));
        return DonchianStop{c};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto c = core.update(b.high, b.low);
        // No output is written until the channel is complete.
        if (!c) return std::nullopt;
        // The current low has already entered the channel, so lows of 10, 8 and then 9 give a long
        // stop of 8. The same value is the step's return.
        out.set<0>(c->lower);
        out.set<1>(c->upper);
        return c->lower;
    }
    uint64_t warmup() const { return core.period(); }

    DonchianCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DonchianStop);
