// The shared body of "Reflex" and "Trendflex": a super-smoothed close whose
// window is compared with its own newest value, normalised by a running mean
// square.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/ring.h"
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
          kind_(kind) {}

    // One finite close in. Nothing until period + 1 smoothed values are
    // held. Should the smoother or the sums overflow (closes near the limit
    // of a double), the step yields nothing and everything starts over with
    // the next close, so the mean square never becomes infinite or NaN.
    std::optional<double> step(double x) {
        SuperSmootherStep smoother = smoother_;
        double f = smoother.step(x);
        if (!std::isfinite(f)) return restart();
        std::size_t len = window_.length();
        if (window_.size() + 1 < len) {
            smoother_ = smoother;
            window_.push(f);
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
        // would report a full-scale swing. A window whose spread is below
        // 2^-36 of its level is flat: no departure.
        if (hi - lo <= std::max(std::fabs(hi), std::fabs(lo)) * kFlatSpread) sum = 0.0;
        double r = sum / n_;
        double ms = ms_ * 0.96 + r * (r * 0.04);
        if (!std::isfinite(r) || !std::isfinite(ms)) return restart();
        smoother_ = smoother;
        window_.push(f);
        ms_ = ms;
        return ms > 0.0 ? r / std::sqrt(ms) : 0.0;
    }

    std::size_t warmup() const { return window_.length(); }

private:
    static constexpr double kFlatSpread = 1.4551915228366852e-11;  // 2^-36

    std::nullopt_t restart() {
        smoother_.restart();
        window_.clear();
        ms_ = 0.0;
        return std::nullopt;
    }

    SuperSmootherStep smoother_;
    Ring<double> window_;
    double n_;
    double ms_ = 0.0;
    Kind kind_;
};

// Builds a "Reflex" or "Trendflex" indicator: one period, standard checks.
BuildResult build_flex_indicator(const Params& p, FlexStep::Kind kind);

}  // namespace zorvik
