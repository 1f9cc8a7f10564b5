// The Alligator core: three smoothed averages (jaw, teeth, lips) of the
// bar's median price, shared by the Alligator lines and the Gator oscillator.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/smma.h"

namespace zorvik {

class AlligatorState {
public:
    // Any period 0 is refused first, then each above MAX_PERIOD in the order
    // jaw, teeth, lips.
    static Result<AlligatorState, IndicatorError> create(uint64_t jaw, uint64_t teeth, uint64_t lips) {
        if (jaw == 0 || teeth == 0 || lips == 0) return Err<IndicatorError>{zero_period()};
        for (uint64_t p : {jaw, teeth, lips})
            if (auto e = check_period(p)) return Err<IndicatorError>{*e};
        return AlligatorState(jaw, teeth, lips);
    }

    // Advances the lips, the teeth and the jaw with the median price of the
    // bar; returns (jaw, teeth, lips) once all three have a value. A step that
    // any line would refuse changes none of them.
    std::optional<std::array<double, 3>> update(double high, double low) {
        double m = overflow_safe_midpoint(high, low);
        SmmaState lips = lips_, teeth = teeth_, jaw = jaw_;
        if (!lips.advance(m) || !teeth.advance(m) || !jaw.advance(m)) return std::nullopt;
        lips_ = lips;
        teeth_ = teeth;
        jaw_ = jaw;
        if (!jaw_.value() || !teeth_.value() || !lips_.value()) return std::nullopt;
        return std::array<double, 3>{*jaw_.value(), *teeth_.value(), *lips_.value()};
    }

    std::size_t warmup_period() const {
        return static_cast<std::size_t>(std::max({jaw_.period(), teeth_.period(), lips_.period()}));
    }

private:
    AlligatorState(uint64_t jaw, uint64_t teeth, uint64_t lips) : jaw_(jaw), teeth_(teeth), lips_(lips) {}

    SmmaState jaw_;
    SmmaState teeth_;
    SmmaState lips_;
    ZV_FIELDS(jaw_, teeth_, lips_)
};

}  // namespace zorvik
