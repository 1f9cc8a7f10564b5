// The awesome oscillator step: a fast minus a slow simple average of the
// bar's midpoint.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/sma.h"

namespace zorvik {

class AwesomeState {
public:
    // Either period 0: ZeroPeriod; fast not below slow: InvalidPeriod; fast,
    // then slow above MAX_PERIOD: InvalidPeriod with the MAX_PERIOD text.
    static std::optional<IndicatorError> check(uint64_t fast, uint64_t slow) {
        return check_fast_slow(fast, slow, "AO fast period must be strictly less than slow");
    }
    AwesomeState(uint64_t fast = 1, uint64_t slow = 2) : fast_(fast), slow_(slow) {}

    // Both averages take every bar; the difference once both have a value.
    std::optional<double> update(const CheckedCandle& bar) {
        double mid = overflow_safe_midpoint(bar.high, bar.low);
        auto f = fast_.update(mid);
        auto s = slow_.update(mid);
        if (!f || !s) return std::nullopt;
        return *f - *s;
    }

    uint64_t slow() const { return slow_.period(); }

private:
    SmaState fast_;
    SmaState slow_;
    ZV_FIELDS(fast_, slow_)
};

}  // namespace zorvik
