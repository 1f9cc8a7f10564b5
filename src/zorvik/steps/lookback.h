// The lookback window of the rate-of-change family: the last n + 1 values,
// so the value n steps back is at hand.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

class Lookback {
public:
    // For a lookback already checked (1..MAX_PERIOD).
    explicit Lookback(uint64_t lookback = 1) : ring_(static_cast<std::size_t>(lookback) + 1), lookback_(lookback) {}

    // Takes x; the value `lookback` steps back once the window is full.
    std::optional<double> push(double x) {
        ring_.push(x);
        if (!ring_.full()) return std::nullopt;
        return ring_.front();
    }

    uint64_t lookback() const { return lookback_; }

    // ((x - old) / old) * 100, or 0.0 when old is exactly 0.0.
    static double roc(double x, double old) { return old == 0.0 ? 0.0 : ((x - old) / old) * 100.0; }

private:
    Ring<double> ring_;
    uint64_t lookback_;
    ZV_PARAMS_AND_FIELDS((lookback_), ring_)
};

}  // namespace zorvik
