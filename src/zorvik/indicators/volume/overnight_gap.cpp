/*
 * Holds the relative jump between sessions. The clock sees each bar and flags a new session; the
 * gap is then taken from the stored close before the bar's own close replaces it. Without a new
 * session the last gap is returned again.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/session_clock.h"

namespace zorvik::types {

struct OvernightGap {
    static constexpr Facts facts{
        .computes = "Overnight gap: the open of the session's first bar over the last close of the session before, "
                    "minus 1, repeated on every bar of the session.",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::I32, "offset_minutes", "minutes added to the bar time before the day is taken, any i32"}},
        .first = "at the first bar of the second session (local day)",
    };

    static Result<OvernightGap, IndicatorError> create(const Args& a) { return OvernightGap{SessionClock(a.i32(0))}; }
    std::optional<double> step(const CheckedCandle& b) {
        // The very first bar has no earlier close, so the gap stays empty. A close of 100 and an
        // open of 102 give 0.02.
        if (clock.advance(b.timestamp).new_session && prev_close)
            gap = *prev_close == 0.0 ? 0.0 : b.open / *prev_close - 1.0;
        prev_close = b.close;
        return gap;
    }
    uint64_t warmup() const { return 2; }

    SessionClock clock{};
    std::optional<double> prev_close{};
    std::optional<double> gap{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(OvernightGap);
