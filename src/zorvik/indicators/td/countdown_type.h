// The parameters of the countdown types, and the one behaviour of the two
// that differ only in their counting rules: the signed countdown that follows
// the last completed setup.
#pragma once

#include "zorvik/kit/type.h"
#include "zorvik/steps/td_countdown.h"

namespace zorvik::types {

// The four parameters of the countdown types, in index order.
inline constexpr ParamFact kTdSetupLookback{ParamKind::Int, "setup_lookback",
                                            "bars back for the setup comparison, 1 to MAX_PERIOD"};
inline constexpr ParamFact kTdSetupLength{ParamKind::Int, "setup_length", "setup count that completes a setup, >= 1"};
inline constexpr ParamFact kTdCountdownLookback{ParamKind::Int, "countdown_lookback",
                                                "bars back for the countdown comparison, 1 to MAX_PERIOD"};
inline constexpr ParamFact kTdCountdownLength{ParamKind::Int, "countdown_length",
                                              "countdown count that completes a countdown, >= 1"};

template <class Self, TdCountdownCore::Rules kRules>
struct CountdownType {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {kTdSetupLookback, kTdSetupLength, kTdCountdownLookback, kTdCountdownLength},
        .first = "at bar max(setup_lookback, countdown_lookback) + 1",
    };

    static Result<Self, IndicatorError> create(const Args& a) {
        ZV_TRY(TdCountdownCore core, TdCountdownCore::create(a.n(0), a.n(1), a.n(2), a.n(3), kRules));
        return Self{{core}};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto v = core.update(b);
        if (!v) return std::nullopt;
        return v->countdown;
    }
    uint64_t warmup() const { return core.warmup(); }

    TdCountdownCore core;
};

}  // namespace zorvik::types
