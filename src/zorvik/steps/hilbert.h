// Hilbert-transform front end of the cycle measures: smooths the close,
// detrends it, splits it into in-phase and quadrature components and tracks
// the dominant-cycle period with a homodyne discriminator. Also the phase of
// that cycle over the smoothed history, read through one process-wide table
// of sine and cosine pairs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// What one close did to a HilbertFrontEnd. The pipeline fills stage by stage;
// values of stages not reached are 0.0.
struct HilbertStep {
    enum Stage : uint8_t {
        kPrice = 0,       // only the close list grew (first three closes)
        kSmooth = 1,      // a smoothed price exists
        kDetrend = 2,     // a detrended value exists
        kComponents = 3,  // in-phase i1 and quadrature q1 exist
        kPeriod = 4,      // the period estimate moved (from the 22nd close)
    };
    Stage stage = kPrice;
    double smooth = 0.0;
    double i1 = 0.0;
    double q1 = 0.0;

    bool complete() const { return stage == kPeriod; }
};

class HilbertFrontEnd {
public:
    // Closes taken before the first complete step.
    static constexpr std::size_t kFirstComplete = 22;
    static constexpr std::size_t kSmoothHistory = 50;

    // keep_smooth_history: also keep the last 50 smoothed prices for the
    // phase measures.
    explicit HilbertFrontEnd(bool keep_smooth_history = false)
        : smooth_history_(keep_smooth_history ? kSmoothHistory : 0) {}

    // One finite close.
    HilbertStep update(double x);

    // A close for a measure that yields from its `warmup`-th close on: false
    // for a non-finite close (refused, nothing changes) and while warming up.
    bool advance(double x, std::size_t warmup) {
        if (!std::isfinite(x)) return false;
        update(x);
        return count_ >= warmup;
    }

    uint64_t count() const { return count_; }  // closes taken
    double period() const { return period_; }
    double smooth_period() const { return smooth_period_; }
    // Smoothed prices, newest last (empty unless kept).
    const Ring<double>& smooth_history() const { return smooth_history_; }

private:
    Ring<double> prices_{4};
    Ring<double> smooth_{7};
    Ring<double> detrender_{7};
    Ring<double> q1_{7};
    Ring<double> i1_{7};
    Ring<double> smooth_history_;
    double i2_ = 0.0;
    double q2_ = 0.0;
    double re_ = 0.0;
    double im_ = 0.0;
    double period_ = 0.0;
    double smooth_period_ = 0.0;
    uint64_t count_ = 0;
    ZV_FIELDS(prices_, smooth_, detrender_, q1_, i1_, smooth_history_, i2_, q2_, re_, im_, period_, smooth_period_, count_)
};

struct SinCos {
    double sin;
    double cos;
};

inline constexpr std::size_t kMaxPhasorLength = 50;

// The n pairs (sin, cos) of the angles 2*pi*k/n, k = 0 .. n-1, for n up to
// kMaxPhasorLength (an empty list above). Built once per process on first use,
// from whichever thread comes first.
std::span<const SinCos> dc_phasor_twiddles(std::size_t n);

struct DcPhase {
    double degrees;
    std::size_t length;  // newest values the phase was measured over
};

// Phase of the dominant cycle over the newest smoothed prices (`smooth` not
// empty, newest last), one cycle long: the smooth period rounded, at least 1,
// at most the history. smooth_period > 0.
DcPhase dc_phase(const Ring<double>& smooth, double smooth_period);

// The smoothed dominant-cycle period, from the 50th close on. A non-finite
// close is refused.
class DominantCycleStep {
public:
    static constexpr std::size_t kWarmup = 50;

    std::optional<double> update(double x) {
        if (!fe_.advance(x, kWarmup)) return std::nullopt;
        return fe_.smooth_period();
    }

private:
    HilbertFrontEnd fe_;
    ZV_FIELDS(fe_)
};

// The dominant-cycle phase in degrees, from the 50th close on. A non-finite
// close is refused; a step whose phase is not finite (outsized closes) yields
// nothing.
class DcPhaseStep {
public:
    static constexpr std::size_t kWarmup = 50;

    std::optional<double> update(double x) {
        if (!fe_.advance(x, kWarmup)) return std::nullopt;
        double ph = dc_phase(fe_.smooth_history(), fe_.smooth_period()).degrees;
        if (!std::isfinite(ph)) return std::nullopt;
        return ph;
    }

private:
    HilbertFrontEnd fe_{true};
    ZV_FIELDS(fe_)
};

}  // namespace zorvik
