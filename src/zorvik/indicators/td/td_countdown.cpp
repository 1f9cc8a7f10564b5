// TD countdown: the signed countdown that follows the last completed setup.
#include "zorvik/kit/type.h"
#include "zorvik/steps/td_countdown.h"

namespace zorvik::types {

struct TdCountdown {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {kTdSetupLookback, kTdSetupLength, kTdCountdownLookback, kTdCountdownLength},
        .first = "at bar max(setup_lookback, countdown_lookback) + 1",
    };

    static Result<TdCountdown, IndicatorError> create(const Args& a) {
        ZV_TRY(TdCountdownCore core, TdCountdownCore::create(a.n(0), a.n(1), a.n(2), a.n(3),
                                                             TdCountdownCore::Rules::Sequential));
        return TdCountdown{core};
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

ZORVIK_TYPE(TdCountdown);
