// The high and low of the first `period` bars an object sees; frozen once
// that many bars have been taken.
#pragma once

#include <cstdint>
#include <limits>

#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/kit/fields.h"
#include "zorvik/period.h"
#include "zorvik/result.h"

namespace zorvik {

struct OpeningBars {
    static Result<OpeningBars, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        OpeningBars r;
        r.period = period;
        return r;
    }

    void take(const CheckedCandle& b) {
        if (complete) return;
        if (b.high > high) high = b.high;
        if (b.low < low) low = b.low;
        if (++count == period) complete = true;
    }

    uint64_t period = 1;
    uint64_t count = 0;
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    bool complete = false;

    // The count stops at the period, where the range is complete.
    template <class V>
    void zv_fields(V& v) {
        v.same(period);
        v(count, high, low, complete);
        v.check(complete ? count == period : count < period, "an opening count beyond its period");
    }
};

}  // namespace zorvik
