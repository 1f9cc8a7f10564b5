// The Chande momentum step: 100 * (G - L) / (G + L) over the gains and losses
// of the last `period` changes of its input.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {

// The gain and loss sums run with an exact re-sum every 16 * period changes.
// A side whose window holds no non-zero entry counts as exactly 0 and a
// running sum never counts below 0, so rounding residue left by values that
// have gone cannot push the oscillator off 0 on a flat window or outside
// [-100, 100].
class CmoState {
public:
    static constexpr uint64_t kResumFactor = 16;

    // Checks the period (zero, then MAX_PERIOD) and builds the state.
    static Result<CmoState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return CmoState(period);
    }

    // For a period already checked (1..MAX_PERIOD).
    explicit CmoState(uint64_t period = 1)
        : gains_(static_cast<std::size_t>(period), kResumFactor * period),
          losses_(static_cast<std::size_t>(period), kResumFactor * period),
          period_(period) {}

    // Nothing for a non-finite x or a change that overflows (state untouched),
    // for the first input and while fewer than `period` changes are held.
    std::optional<double> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        if (!has_prev_) {
            prev_ = x;
            has_prev_ = true;
            return std::nullopt;
        }
        double d = x - prev_;
        if (!std::isfinite(d)) return std::nullopt;
        prev_ = x;
        double gain = d > 0.0 ? d : 0.0;
        double loss = d < 0.0 ? -d : 0.0;
        push(gains_, nonzero_gains_, gain);
        push(losses_, nonzero_losses_, loss);
        if (!gains_.full()) return std::nullopt;
        double g = side_sum(gains_, nonzero_gains_);
        double l = side_sum(losses_, nonzero_losses_);
        double s = g + l;
        double cmo = s == 0.0 ? 0.0 : ((g - l) * 100.0) / s;
        last_ = cmo;
        return cmo;
    }

    const std::optional<double>& last() const { return last_; }
    uint64_t period() const { return period_; }

private:
    static void push(RollingSum& side, uint64_t& nonzero, double v) {
        if (side.full() && side.window()[0] != 0.0) --nonzero;
        side.push(v);
        if (v != 0.0) ++nonzero;
    }

    static double side_sum(const RollingSum& side, uint64_t nonzero) {
        if (nonzero == 0) return 0.0;
        double s = side.sum();
        return s > 0.0 ? s : 0.0;
    }

    double prev_ = 0.0;
    bool has_prev_ = false;
    std::optional<double> last_;
    RollingSum gains_;
    RollingSum losses_;
    uint64_t period_ = 1;
    uint64_t nonzero_gains_ = 0;
    uint64_t nonzero_losses_ = 0;
    ZV_PARAMS_AND_FIELDS((period_), prev_, has_prev_, last_, gains_, losses_, nonzero_gains_, nonzero_losses_)
};

}  // namespace zorvik
