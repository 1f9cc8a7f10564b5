/*
 * Keeps the running high and low of the current local day. The clock decides for each bar whether
 * it opens a session: if so its high and low replace the stored pair, otherwise they can only
 * widen it. Both are written after that, so they include the current bar.
 */
#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/steps/session_clock.h"

namespace zorvik::types {

struct SessionHighLow {
    static constexpr Facts facts{
        .computes = "High and low of the current session (one local day, shifted by `offset_minutes`).",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::I32, "offset_minutes", "minutes added to the bar time before the day is taken, any i32"}},
        .outputs = {"high", "low"},
        .first = "at the first bar",
    };

    static Result<SessionHighLow, IndicatorError> create(const Args& a) { return SessionHighLow{SessionClock(a.i32(0))}; }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        if (clock.advance(b.timestamp).new_session) {
            high = b.high;
            low = b.low;
        } else {
            if (b.high > high) high = b.high;
            if (b.low < low) low = b.low;
        }
        out.set<0>(high);
        out.set<1>(low);
        return high;
    }

    SessionClock clock{};
    // The infinities stand for an empty range: any finite high or low passes them at the first
    // comparison.
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
};

}  // namespace zorvik::types

ZORVIK_TYPE(SessionHighLow);
