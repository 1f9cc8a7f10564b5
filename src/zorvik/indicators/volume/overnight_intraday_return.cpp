/*
 * Splits the move since the previous session into an overnight and an intraday part. A new session
 * fixes the overnight return and the open; each bar then measures its close against that open.
 * Nothing is written until a second session has begun.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/session_clock.h"

namespace zorvik::types {

struct OvernightIntradayReturn {
    static constexpr Facts facts{
        .computes = "Overnight and intraday returns of the current session: the session's first open over the "
                    "previous session's last close, and the close over that open.",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::I32, "offset_minutes", "minutes added to the bar time before the day is taken, any i32"}},
        .outputs = {"overnight", "intraday"},
        .first = "at the first bar of the second session (local day)",
    };

    static Result<OvernightIntradayReturn, IndicatorError> create(const Args& a) {
        return OvernightIntradayReturn{SessionClock(a.i32(0))};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        if (clock.advance(b.timestamp).new_session) {
            // Reads the previous session's last close, so it must run before prev_close is
            // overwritten below.
            if (prev_close) overnight = *prev_close == 0.0 ? 0.0 : b.open / *prev_close - 1.0;
            session_open = b.open;
        }
        prev_close = b.close;
        if (!overnight) return std::nullopt;
        // After a close of 100, an open of 102 and a close of 105.06 give 0.02 overnight and 0.03
        // intraday. A zero open yields 0.0 instead of a division by zero.
        double intraday = session_open == 0.0 ? 0.0 : b.close / session_open - 1.0;
        out.set<0>(*overnight);
        out.set<1>(intraday);
        return *overnight;
    }
    // The earliest case, with the second bar opening a new session.
    uint64_t warmup() const { return 2; }

    SessionClock clock{};
    std::optional<double> prev_close{};
    std::optional<double> overnight{};
    double session_open = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OvernightIntradayReturn);
