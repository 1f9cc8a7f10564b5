// Unsigned sums of parameters: saturating for warm-ups that are only
// reported, checked for sizes that a window is built from.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace zorvik {

// a + b, or the largest word when the sum does not fit.
inline constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// a - b, or 0 when b exceeds a.
inline constexpr uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// a + b, or nothing when the sum does not fit.
inline constexpr std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
    if (a > std::numeric_limits<uint64_t>::max() - b) return std::nullopt;
    return a + b;
}

}  // namespace zorvik
