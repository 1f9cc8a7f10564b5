// Swing pivots: a percent-reversal zigzag over the bars' highs and lows that
// confirms a swing high or low once price has moved a fixed fraction away
// from it, keeping the last few confirmed swings; and the confluence count of
// levels near a target.
//
// How to use it (level and pattern types):
//
//   struct MyPattern {
//       SwingTracker swings{5};                 // keeps the last 5 pivots
//       std::optional<double> step(const CheckedCandle& b) {
//           if (!swing_pivot_tracker(swings, b.high, b.low)) return ...;
//           // a new pivot was confirmed: swings.pivots() holds them oldest
//           // first (swings.pivots().back() is the newest), each with its
//           // price, direction (+1.0 high, -1.0 low) and bar index.
//       }
//   };
//
// Pass only bars that passed the bar checks: an invalid bar must not reach the
// tracker (it neither advances the bar counter nor moves the candidate). The
// threshold is 0.05 (5 percent) unless the owner gives another. Confirmed
// pivots alternate in direction; the first bar's high starts a rising leg.
// The pivot list grows with the pivots confirmed, up to `max_pivots`, after
// which each new pivot drops the oldest.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// One confirmed swing.
struct SwingPivot {
    double price = 0.0;       // the extreme: a high for a swing high, a low for a swing low
    double direction = 0.0;   // +1.0 swing high, -1.0 swing low
    uint64_t bar_index = 0;   // the bar that made the extreme, counted from 0
    ZV_FIELDS(price, direction, bar_index)
};

// The extreme not yet confirmed: +1.0 while tracking a rising leg's high,
// -1.0 while tracking a falling leg's low.
struct SwingCandidate {
    double direction = 0.0;
    double price = 0.0;
    uint64_t bar_index = 0;
    ZV_FIELDS(direction, price, bar_index)
};

class SwingTracker {
public:
    static constexpr double kDefaultThreshold = 0.05;

    // `max_pivots` (at least 1) bounds the list of kept pivots.
    explicit SwingTracker(std::size_t max_pivots = 1, double threshold = kDefaultThreshold)
        : pivots_(max_pivots > 0 ? max_pivots : 1), threshold_(threshold) {}

    // Confirmed pivots, oldest first (pivots()[0] oldest, pivots().back() newest).
    const Ring<SwingPivot>& pivots() const { return pivots_; }
    const std::optional<SwingCandidate>& candidate() const { return candidate_; }
    double threshold() const { return threshold_; }
    std::size_t max_pivots() const { return pivots_.length(); }
    uint64_t bar_count() const { return bar_counter_; }  // bars seen so far

private:
    friend bool swing_pivot_tracker(SwingTracker& t, double high, double low);

    void confirm(const SwingCandidate& c) { pivots_.push(SwingPivot{c.price, c.direction, c.bar_index}); }

    std::optional<SwingCandidate> candidate_;
    Ring<SwingPivot> pivots_;
    double threshold_ = kDefaultThreshold;
    uint64_t bar_counter_ = 0;
public:
    template <class V>
    void zv_fields(V& v) {
        v.same(threshold_);
        v(candidate_, pivots_, bar_counter_);
        // Pivots and the candidate were made by bars seen, in order; the
        // count stays where a count of bars can reach.
        uint64_t before = 0;
        bool ok = bar_counter_ <= fields::kMostSteps && (bar_counter_ > 0 || (!candidate_ && pivots_.empty()));
        for (std::size_t i = 0; i < pivots_.size(); ++i) {
            ok = ok && pivots_[i].bar_index >= before && pivots_[i].bar_index < bar_counter_;
            before = pivots_[i].bar_index;
        }
        if (candidate_) ok = ok && candidate_->bar_index >= before && candidate_->bar_index < bar_counter_;
        v.check(ok, "a swing at a bar not yet seen");
    }
};

// One valid bar in; true when this bar confirmed a new pivot. A new extreme is
// tested before the reversal, so a bar that does both only moves the
// candidate. The reversal tests are inclusive.
inline bool swing_pivot_tracker(SwingTracker& t, double high, double low) {
    const uint64_t index = t.bar_counter_;
    t.bar_counter_ += 1;
    if (!t.candidate_) {
        t.candidate_ = SwingCandidate{+1.0, high, index};
        return false;
    }
    const SwingCandidate c = *t.candidate_;
    if (c.direction > 0.0) {
        if (high > c.price) {
            t.candidate_ = SwingCandidate{+1.0, high, index};
            return false;
        }
        if (low <= c.price * (1.0 - t.threshold_)) {
            t.confirm(c);
            t.candidate_ = SwingCandidate{-1.0, low, index};
            return true;
        }
        return false;
    }
    if (low < c.price) {
        t.candidate_ = SwingCandidate{-1.0, low, index};
        return false;
    }
    if (high >= c.price * (t.threshold_ + 1.0)) {
        t.confirm(c);
        t.candidate_ = SwingCandidate{+1.0, high, index};
        return true;
    }
    return false;
}

struct LevelsNear {
    uint64_t count = 0;
    double sum = -0.0;  // the near levels added in list order from -0.0
};

// |a - b| at most `fraction` of the larger of |a| and |b|, never below the
// smallest positive normal double (so zero against zero is near). A NaN is
// never near. Level confluence and the swing patterns' matching use it.
inline bool near_within(double a, double b, double fraction) {
    constexpr double kMinNormal = 2.2250738585072014e-308;
    double m = std::fabs(a);
    if (std::fabs(b) > m) m = std::fabs(b);
    if (kMinNormal > m) m = kMinNormal;
    const double tolerance = fraction * m;
    return std::fabs(a - b) <= tolerance;
}

// The levels within 3 percent of the larger of |level| and |target| (see
// near_within).
inline LevelsNear count_levels_near(std::span<const double> levels, double target) {
    LevelsNear r;
    for (double v : levels) {
        if (near_within(v, target, 0.03)) {
            r.count += 1;
            r.sum = r.sum + v;
        }
    }
    return r;
}

}  // namespace zorvik
