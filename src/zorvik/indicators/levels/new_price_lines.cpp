/*
 * Counts consecutive rising and falling closes and signals against a run once it is long enough.
 * Each step compares the close with the previous one, so at most one of the two counters is above
 * zero at a time.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct NewPriceLines {
    static constexpr Facts facts{
        .computes = "New price lines: a signal against a run of `count` or more consecutive higher (-1) or lower "
                    "(+1) closes.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "count", "run length that signals, 2 to MAX_PERIOD"}},
        .first = "at the second bar",
    };

    static Result<NewPriceLines, IndicatorError> create(const Args& a) {
        const uint64_t count = a.n(0);
        // A count of 1 would signal on every change of close.
        if (count < 2) return Err<IndicatorError>{invalid_period("new price lines count must be >= 2")};
        if (count > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return NewPriceLines{std::nullopt, count, 0, 0};
    }
    std::optional<double> step(const CheckedCandle& b) {
        const double c = b.close;
        if (!prev_close) {
            prev_close = c;
            return std::nullopt;
        }
        if (c > *prev_close) {
            up_run += 1;
            down_run = 0;
        } else if (c < *prev_close) {
            down_run += 1;
            up_run = 0;
        } else {
            // An equal close ends either run.
            up_run = 0;
            down_run = 0;
        }
        prev_close = c;
        // The signal repeats on each bar while the run lasts. With count 3, closes 10, 11, 12, 13,
        // 14 give nothing, 0, 0, -1, -1.
        if (up_run >= count) return -1.0;
        if (down_run >= count) return 1.0;
        return 0.0;
    }
    // Independent of count, because a run that is still too short already yields 0.
    uint64_t warmup() const { return 2; }

    std::optional<double> prev_close;
    uint64_t count;
    uint64_t up_run;
    uint64_t down_run;

    template <class V>
    void zv_fields(V& v) {
        v(prev_close);
        v.same(count);
        v(up_run, down_run);
        // Holds the state to what step can produce: one run at a time, and none before a first
        // close.
        v.check(up_run <= fields::kMostSteps && down_run <= fields::kMostSteps && (up_run == 0 || down_run == 0) &&
                    (prev_close || (up_run == 0 && down_run == 0)),
                "runs of closes no series makes");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(NewPriceLines);
