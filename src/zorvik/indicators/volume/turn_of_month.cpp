/*
 * Averages the daily returns of the days near a month's start or end. A bar only overwrites
 * last_close until the clock reports a new session; then the finished day is dated, tested and
 * perhaps added to the running sum. The mean is repeated on each bar until another counted day
 * ends.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/session_clock.h"

namespace zorvik::types {

struct TurnOfMonth {
    static constexpr Facts facts{
        .computes = "Turn of the month: the mean daily return (last close over the previous day's last close) of "
                    "the days among the first `first_days` or the last `last_days` of their month, over every such "
                    "day since the first bar. A day's return is taken when the next day's first bar arrives.",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::U32, "first_days", "days counted at the start of a month, any u32"},
                   {ParamKind::U32, "last_days", "days counted at the end of a month, any u32 (not both 0)"},
                   {ParamKind::I32, "offset_minutes", "minutes added to the bar time before the day is taken, any i32"}},
        .first = "when the first counted day has ended (warm-up 2)",
    };

    static Result<TurnOfMonth, IndicatorError> create(const Args& a) {
        // With both at 0 no day could ever be counted.
        if (a.u32(0) == 0 && a.u32(1) == 0) return Err<IndicatorError>{zero_period()};
        TurnOfMonth t{SessionClock(a.i32(2))};
        t.first_days = a.u32(0);
        t.last_days = a.u32(1);
        return t;
    }

    // Whether `d` is one of the first or last days of its month. Counted in
    // signed 64 bits, so more last days than the month has count it whole.
    bool counts(const CivilDate& d) const {
        // With 31 days and last_days 3, from_end is 28, so days 29 to 31 count; with last_days 40
        // it is -9, raised to 0, and every day counts.
        int64_t from_end = static_cast<int64_t>(days_in_month(d.year, d.month)) - static_cast<int64_t>(last_days);
        if (from_end < 0) from_end = 0;
        return d.day <= first_days || static_cast<int64_t>(d.day) > from_end;
    }

    std::optional<double> step(const CheckedCandle& b) {
        SessionClock::Step s = clock.advance(b.timestamp);
        // Must run before last_close takes this bar's close, as it still holds the final close of
        // the day that ended.
        if (s.new_session && s.previous) {
            if (prior_close && counts(civil_from_days(*s.previous))) {
                double q = *prior_close;
                double r = q == 0.0 ? 0.0 : last_close / q - 1.0;
                return_sum = r + return_sum;
                ++return_count;
            }
            // Moves on for uncounted days too, so that a return spans one session and not the gap
            // since the last counted one.
            prior_close = last_close;
        }
        last_close = b.close;
        if (return_count == 0) return std::nullopt;
        return return_sum / static_cast<double>(return_count);
    }
    uint64_t warmup() const { return 2; }

    SessionClock clock{};
    std::optional<double> prior_close{};
    double last_close = 0.0;
    double return_sum = 0.0;
    uint64_t return_count = 0;
    uint32_t first_days = 0;
    uint32_t last_days = 0;

    // Declared because return_count moves with the steps: found as a plain aggregate member, it
    // would be refused on restore once it differs from the fresh 0.
    template <class V>
    void zv_fields(V& v) {
        v(clock, prior_close, last_close, return_sum, return_count);
        v.same(first_days, last_days);
        v.check(return_count <= fields::kMostSteps, "more days counted than a series holds");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TurnOfMonth);
