// The largest window any indicator accepts and the period rule: light enough
// for every step to use.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/error.h"

namespace zorvik {

inline constexpr uint64_t MAX_PERIOD = 16777216;

// The most elementary operations one step may cost where a type's cost
// grows faster than its window (a product of two parameters, a square): such
// parameters are refused with the MAX_PERIOD text beyond this.
inline constexpr uint64_t MAX_STEP_WORK = uint64_t{1} << 21;

// The standard period rule: 0 is ZeroPeriod, above MAX_PERIOD is InvalidPeriod.
inline std::optional<IndicatorError> check_period(uint64_t period) {
    if (period == 0) return zero_period();
    if (period > MAX_PERIOD) return invalid_period(kMaxPeriodMessage);
    return std::nullopt;
}

}  // namespace zorvik
