// The width of a volume-scaled bar: its volume over the simple average of the
// last `period` volumes (0.0 when that average is not positive).
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/result.h"
#include "zorvik/steps/sma.h"

namespace zorvik {

class VolumeWidth {
public:
    static Result<VolumeWidth, IndicatorError> create(uint64_t period) {
        ZV_TRY(SmaState s, SmaState::create(period));
        return VolumeWidth(s);
    }

    // Nothing while the average fills.
    std::optional<double> update(double volume) {
        auto a = average_.update(volume);
        if (!a) return std::nullopt;
        return *a > 0.0 ? volume / *a : 0.0;
    }
    uint64_t warmup() const { return average_.warmup(); }

private:
    explicit VolumeWidth(SmaState s) : average_(s) {}
    SmaState average_;
    ZV_FIELDS(average_)
};

}  // namespace zorvik
