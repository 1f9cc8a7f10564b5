/*
 * Accumulates a volume-weighted price that starts afresh with each local day. The clock is asked
 * first, then the sums take the bar, and their value is read last, so the result includes the
 * current bar.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/session_clock.h"
#include "zorvik/steps/vwap.h"

namespace zorvik::types {

struct SessionVwap {
    static constexpr Facts facts{
        .computes = "VWAP of the current session (one local day, shifted by `offset_minutes`); a session without "
                    "volume yet reports its bar's typical price.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .reads_time = true,
        .params = {{ParamKind::I32, "offset_minutes", "minutes added to the bar time before the day is taken, any i32"}},
        .first = "at the first bar",
    };

    static Result<SessionVwap, IndicatorError> create(const Args& a) { return SessionVwap{SessionClock(a.i32(0))}; }
    std::optional<double> step(const CheckedCandle& b) {
        // Restarting before the add keeps the new session's first bar in its own sums.
        if (clock.advance(b.timestamp).new_session) sums.restart();
        sums.add(b);
        // The sums have no value while the session lacks volume, hence the fallback below.
        if (auto v = sums.value()) return v;
        return typical_price(b);
    }

    SessionClock clock{};
    VwapSums sums{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(SessionVwap);
