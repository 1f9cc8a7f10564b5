/*
 * Passes each bar to a shared countdown core set to its Sequential rules and copies the core's
 * three results to the outputs. The core does the counting and keeps all the state, so this type
 * only maps parameters and results.
 */
#include "zorvik/indicators/td/countdown_type.h"

namespace zorvik::types {

struct TdSequential {
    static constexpr Facts facts{
        .computes = "TD sequential: the signed setup count, with the countdown and the direction it follows as "
                    "outputs.",
        .reads = Reads::Bar,
        .params = {kTdSetupLookback, kTdSetupLength, kTdCountdownLookback, kTdCountdownLength},
        .outputs = {"setup", "countdown", "direction"},
        .first = "at bar max(setup_lookback, countdown_lookback) + 1",
    };

    static Result<TdSequential, IndicatorError> create(const Args& a) {
        // The arguments go in the order of the params list: both setup values, then both countdown
        // values.
        ZV_TRY(TdCountdownCore core, TdCountdownCore::create(a.n(0), a.n(1), a.n(2), a.n(3),
                                                             TdCountdownCore::Rules::Sequential));
        return TdSequential{core};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        auto v = core.update(b);
        // Until the core has a value, the outputs are left untouched.
        if (!v) return std::nullopt;
        out.set<0>(v->setup);
        out.set<1>(v->countdown);
        out.set<2>(v->direction);
        return v->setup;
    }
    uint64_t warmup() const { return core.warmup(); }

    TdCountdownCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdSequential);
