// Close-to-close log returns r = ln(close / previous close) of the
// volatility estimators.
#pragma once

#include <cmath>
#include <optional>

#include "zorvik/kit/fields.h"

namespace zorvik {

// The first accepted close only becomes the previous close; each later one
// gives one return and replaces it. Under the positive-close rule a close
// that is not strictly above 0.0 is refused and changes nothing (the caller
// has already refused non-finite closes). A return that is not finite (a
// quotient beyond the double range, or a zero or negative close where the
// rule allows one) is kept out: the close still becomes the previous close,
// so the series goes on from it.
class LogReturns {
public:
    LogReturns() = default;
    explicit LogReturns(bool positive_only) : positive_only_(positive_only) {}

    std::optional<double> take(double close) {
        if (positive_only_ && !(close > 0.0)) return std::nullopt;
        if (!prev_) {
            prev_ = close;
            return std::nullopt;
        }
        double r = std::log(close / *prev_);
        prev_ = close;
        if (!std::isfinite(r)) return std::nullopt;
        return r;
    }

private:
    std::optional<double> prev_;
    bool positive_only_ = true;
    ZV_FIELDS(prev_, positive_only_)
};

}  // namespace zorvik
