// The shared body of "Reflex" and "Trendflex": a super-smoothed close whose
// window is compared with its own newest value, normalised by a running mean
// square.
#pragma once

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
    // held. A step whose sums would leave the range of a double is refused
    // whole, so the mean square never becomes infinite or NaN.
    std::optional<double> step(double x) {
        SuperSmootherStep smoother = smoother_;
        double f = smoother.step(x);
        if (!std::isfinite(f)) return std::nullopt;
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
        if (kind_ == Kind::Reflex) {
            double slope = (w(0) - f) / n_;
            for (std::size_t k = 1; k <= n; ++k) sum += (f + slope * static_cast<double>(k)) - w(n - k);
        } else {
            for (std::size_t k = 1; k <= n; ++k) sum += f - w(n - k);
        }
        double r = sum / n_;
        double ms = ms_ * 0.96 + r * (r * 0.04);
        if (!std::isfinite(r) || !std::isfinite(ms)) return std::nullopt;
        smoother_ = smoother;
        window_.push(f);
        ms_ = ms;
        return ms > 0.0 ? r / std::sqrt(ms) : 0.0;
    }

    std::size_t warmup() const { return window_.length(); }

private:
    SuperSmootherStep smoother_;
    Ring<double> window_;
    double n_;
    double ms_ = 0.0;
    Kind kind_;
};

// Builds a "Reflex" or "Trendflex" indicator: one period, standard checks.
BuildResult build_flex_indicator(const Params& p, FlexStep::Kind kind);

}  // namespace zorvik
