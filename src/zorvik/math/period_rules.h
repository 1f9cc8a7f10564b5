// Period rules shared by the types that pair a fast and a slow average.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "zorvik/error.h"
#include "zorvik/period.h"

namespace zorvik {

// Any of `periods` 0: ZeroPeriod.
inline std::optional<IndicatorError> check_nonzero(std::initializer_list<uint64_t> periods) {
    for (uint64_t p : periods)
        if (p == 0) return zero_period();
    return std::nullopt;
}

// Any of `periods` above MAX_PERIOD: InvalidPeriod with the MAX_PERIOD text.
inline std::optional<IndicatorError> check_max(std::initializer_list<uint64_t> periods) {
    for (uint64_t p : periods)
        if (p > MAX_PERIOD) return invalid_period(kMaxPeriodMessage);
    return std::nullopt;
}

// Either period 0: ZeroPeriod; fast not below slow: InvalidPeriod with the
// type's text; either above MAX_PERIOD: InvalidPeriod with the MAX_PERIOD text.
inline std::optional<IndicatorError> check_fast_slow(uint64_t fast, uint64_t slow, const char* order_text) {
    if (auto e = check_nonzero({fast, slow})) return e;
    if (fast >= slow) return invalid_period(order_text);
    return check_max({fast, slow});
}

}  // namespace zorvik
