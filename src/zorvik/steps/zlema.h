// The zero-lag EMA step: an EMA of 2 * x - (the input lag steps back).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/ring.h"
#include "zorvik/steps/ema.h"

namespace zorvik {

// lag = (period - 1) / 2; the first value comes with input lag + period.
// Ema is EmaState, or SteadyEma to keep a constant input exactly.
template <class Ema>
class BasicZlema {
public:
    static Result<BasicZlema, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return BasicZlema(period);
    }
    explicit BasicZlema(uint64_t period = 1)
        : window_(static_cast<std::size_t>((period - 1) / 2 + 1)), ema_(period), lag_((period - 1) / 2) {}

    std::optional<double> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        window_.push(x);
        if (!window_.full()) return std::nullopt;
        // 2x - oldest in one rounding (the doubling itself is exact).
        double raw = std::fma(2.0, x, -window_.front());
        return ema_.push(raw);
    }

    uint64_t lag() const { return lag_; }
    uint64_t period() const { return ema_.period(); }
    // Inputs before the first value.
    uint64_t warmup() const { return lag_ + ema_.period(); }

private:
    Ring<double> window_;
    Ema ema_;
    uint64_t lag_;
    ZV_PARAMS_AND_FIELDS((lag_), window_, ema_)
};

using ZlemaState = BasicZlema<EmaState>;
using SteadyZlema = BasicZlema<SteadyEma>;

}  // namespace zorvik
