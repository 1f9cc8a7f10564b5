// Rounded tops and bottoms over a window of closes: the window's extreme
// close (the oldest of equal ones) lies away from both ends, and the close
// has come back beyond the extreme and beyond the window's oldest close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {

// `Outranks` picks the extreme: GreaterKeepsOldest for a top, LessKeepsOldest
// for a bottom.
template <class Outranks>
class RoundedTurn {
public:
    // A period below 5 is refused with `short_text`; one above MAX_PERIOD
    // with the maximum-period text.
    static Result<RoundedTurn, IndicatorError> create(uint64_t period, const char* short_text) {
        if (period < 5) return Err<IndicatorError>{invalid_period(short_text)};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return RoundedTurn(static_cast<std::size_t>(period));
    }

    // true: the close is beyond the extreme and the oldest close (strictly)
    // and the extreme sits at a position in [q, period - q) from the oldest,
    // q = period / 4. Nothing until `period` closes are held.
    std::optional<bool> step(double close) {
        closes_.push(close);
        extreme_.push(close);
        if (!closes_.full()) return std::nullopt;
        const std::size_t q = period_ / 4;
        const std::size_t i = period_ - 1 - static_cast<std::size_t>(extreme_.age());
        const bool away = Outranks{}(extreme_.value(), close) && Outranks{}(closes_.front(), close);
        return away && q <= i && i < period_ - q;
    }
    uint64_t period() const { return period_; }

private:
    explicit RoundedTurn(std::size_t period) : closes_(period), extreme_(period), period_(period) {}

    Ring<double> closes_;
    MonotonicWindow<Outranks> extreme_;
    std::size_t period_;
    ZV_PARAMS_AND_FIELDS((period_), closes_, extreme_)
};

}  // namespace zorvik
