#include "zorvik/kit/type.h"
#include "zorvik/steps/local_day.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct AverageDailyRange {
    static constexpr Facts facts{
        .computes = "Mean high-low range of the last `period` completed local days.",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::Int, "period", "completed days averaged, 1 to MAX_PERIOD"},
                   {ParamKind::I32, "offset_minutes", "minutes added to the bar time before its day is taken, any i32"}},
        .first = "at the first bar of the second local day (the warm-up counts `period` bars)",
    };

    static Result<AverageDailyRange, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return AverageDailyRange{RollingSum(static_cast<std::size_t>(a.n(0)), a.n(0)), a.n(0), a.i32(1)};
    }

    // A bar on another local day than the current one (later or earlier)
    // finishes the current day: its range enters the window, the oldest of
    // a full window leaving first. Every bar then reports the mean of the
    // finished days held (exactly 0.0 when each of them was flat); the
    // unfinished day never counts.
    std::optional<double> step(const CheckedCandle& bar) {
        int64_t day = local_day_number(bar.timestamp, offset_minutes);
        if (!has_day || day != current_day) {
            if (has_day) ranges.push(day_high - day_low);
            has_day = true;
            current_day = day;
            day_high = bar.high;
            day_low = bar.low;
        } else {
            if (bar.high > day_high) day_high = bar.high;
            if (bar.low < day_low) day_low = bar.low;
        }
        if (ranges.size() == 0) return std::nullopt;
        return ranges.sum_or_exact_zero() / static_cast<double>(ranges.size());
    }
    uint64_t warmup() const { return period; }

    RollingSum ranges;
    uint64_t period;
    int32_t offset_minutes;
    bool has_day = false;
    int64_t current_day = 0;  // local day number; equal numbers are equal civil dates
    double day_high = -INFINITY;
    double day_low = INFINITY;

    template <class V>
    void zv_fields(V& v) {
        v(ranges);
        v.same(period, offset_minutes);
        v(has_day, current_day, day_high, day_low);
        v.check(is_local_day(current_day, offset_minutes), "a day no bar time falls on");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(AverageDailyRange);
