/*
 * Keeps three separate high-low spans per local day and reports all their widths on each bar. The
 * clock supplies the day change, which empties the spans, and the hour, which picks the one span
 * the bar may widen.
 */
#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/steps/session_clock.h"

namespace zorvik::types {

struct SessionRange {
    static constexpr Facts facts{
        .computes = "Ranges of the three sessions of the current local day: \"asia\" (hours 0-7), \"eu\" (8-15) and "
                    "\"us\" (16-23); 0.0 for a session without a bar yet.",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::I32, "offset_minutes", "minutes added to the bar time before the day and hour are taken, any i32"}},
        .outputs = {"asia", "eu", "us"},
        .first = "at the first bar",
    };

    // High below low marks a span that has seen no bar.
    struct Span {
        double high = -std::numeric_limits<double>::infinity();
        double low = std::numeric_limits<double>::infinity();
    };

    static Result<SessionRange, IndicatorError> create(const Args& a) { return SessionRange{SessionClock(a.i32(0))}; }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        SessionClock::Step s = clock.advance(b.timestamp);
        if (s.new_session)
            for (Span& p : spans) p = Span{};
        // Integer division maps hours 7, 8 and 23 to spans 0, 1 and 2; the hour must stay within 0
        // to 23 to fit the array.
        Span& p = spans[s.hour / 8];
        if (b.high > p.high) p.high = b.high;
        if (b.low < p.low) p.low = b.low;
        // Without the test an empty span would report minus infinity.
        for (std::size_t i = 0; i < 3; ++i) out[i] = spans[i].high >= spans[i].low ? spans[i].high - spans[i].low : 0.0;
        return out[0];
    }

    SessionClock clock{};
    Span spans[3] = {};

    ZV_FIELDS(clock, spans)
};

}  // namespace zorvik::types

ZORVIK_TYPE(SessionRange);
