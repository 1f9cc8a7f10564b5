// The shared body of "Reflex" and "Trendflex": a super-smoothed close whose
// window is compared with its own newest value, normalised by a running mean
// square.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik {

class FlexStep {
public:
    enum class Kind { Reflex, Trendflex };

    // For a checked period (1..MAX_PERIOD); the smoother runs at half the
    // period.
    FlexStep(Kind kind, uint64_t period)
        : smoother_(SuperSmootherStep::of_period(static_cast<double>(period) * 0.5)),
          window_(static_cast<std::size_t>(period) + 1),
          n_(static_cast<double>(period)),
          dust_gain_(std::min(smoother_.c1(), 1.0)),
          kind_(kind) {}

    // One finite close in. Nothing until period + 1 smoothed values are
    // held. Should the smoother or the sums overflow (closes near the limit
    // of a double), the step yields nothing and everything starts over with
    // the next close, so the mean square never becomes infinite or NaN.
    std::optional<double> step(double x) {
        SuperSmootherStep smoother = smoother_;
        double f = smoother.step(x);
        if (!std::isfinite(f)) return restart();
        uint64_t same = last_close_ && *last_close_ == x ? same_closes_ + 1 : 1;
        std::size_t len = window_.length();
        if (window_.size() + 1 < len) {
            smoother_ = smoother;
            window_.push(f);
            note_close(x, same);
            return std::nullopt;
        }
        // The window as it will be after f enters: w(0) oldest .. w(n) = f.
        std::size_t shift = window_.full() ? 1 : 0;
        auto w = [&](std::size_t j) { return j + 1 == len ? f : window_[j + shift]; };
        std::size_t n = len - 1;
        double sum = 0.0;
        double lo = f;
        double hi = f;
        if (kind_ == Kind::Reflex) {
            double slope = (w(0) - f) / n_;
            for (std::size_t k = 1; k <= n; ++k) {
                double v = w(n - k);
                sum += (f + slope * static_cast<double>(k)) - v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        } else {
            for (std::size_t k = 1; k <= n; ++k) {
                double v = w(n - k);
                sum += f - v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        // On a flat close series the smoother still wanders by a few units in
        // the last place, and normalising that dust by its own mean square
        // would report a full-scale swing. The window counts as flat only
        // when every close behind it was the same and its spread is within
        // the smoother's own rounding noise: about eps / c1 of the level
        // (the recursion's gain at zero frequency), allowed 16 times over.
        // Any window fed by differing closes keeps its exact value.
        if (same >= len && (hi - lo) * dust_gain_ <= std::max(std::fabs(hi), std::fabs(lo)) * kFlatDust)
            sum = 0.0;
        double r = sum / n_;
        double ms = ms_ * 0.96 + r * (r * 0.04);
        if (!std::isfinite(r) || !std::isfinite(ms)) return restart();
        smoother_ = smoother;
        window_.push(f);
        note_close(x, same);
        ms_ = ms;
        return ms > 0.0 ? r / std::sqrt(ms) : 0.0;
    }

    std::size_t warmup() const { return window_.length(); }

private:
    static constexpr double kFlatDust = 3.552713678800501e-15;  // 2^-48: 16 eps

    // Remembers the close and how many closes in a row have had its value.
    void note_close(double x, uint64_t same) {
        last_close_ = x;
        same_closes_ = same;
    }

    std::nullopt_t restart() {
        smoother_.restart();
        window_.clear();
        ms_ = 0.0;
        last_close_.reset();
        same_closes_ = 0;
        return std::nullopt;
    }

    SuperSmootherStep smoother_;
    Ring<double> window_;
    double n_;
    double dust_gain_;  // min(c1, 1)
    double ms_ = 0.0;
    std::optional<double> last_close_;
    uint64_t same_closes_ = 0;  // closes in a row equal to the last one
    Kind kind_;
    ZV_FIELDS(smoother_, window_, n_, dust_gain_, ms_, last_close_, same_closes_, kind_)
};

}  // namespace zorvik
