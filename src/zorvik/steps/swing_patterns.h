// The step shared by the swing-based chart and harmonic patterns: feed the
// bar to the swing tracker, wait until the pattern's pivots are stored, give
// 0.0 on a bar that confirms no pivot, and judge the pattern's rule on the
// bar that confirms one.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/steps/swing_pivots.h"

namespace zorvik {

// The stored pivots of one judged pattern: price(1) the oldest, price(K) the
// pivot just confirmed.
template <std::size_t K>
class SwingPoints {
public:
    explicit SwingPoints(const Ring<SwingPivot>& pivots) : pivots_(pivots) {}
    double price(std::size_t k) const { return pivots_[k - 1].price; }
    double direction(std::size_t k) const { return pivots_[k - 1].direction; }
    // The direction of the pivot just confirmed: +1.0 a swing high.
    double last_direction() const { return pivots_[K - 1].direction; }
    bool last_is_high() const { return last_direction() == 1.0; }

private:
    const Ring<SwingPivot>& pivots_;
    ZV_FIELDS(pivots_)
};

// A pattern over the last K confirmed swings (reversal fraction 0.05).
template <std::size_t K>
class SwingPattern {
public:
    static constexpr double kThreshold = 0.05;

    template <class Rule>
    std::optional<double> step(const CheckedCandle& bar, Rule&& rule) {
        const bool confirmed = swing_pivot_tracker(swings_, bar.high, bar.low);
        if (swings_.pivots().size() < K) return std::nullopt;
        if (!confirmed) return 0.0;
        return rule(SwingPoints<K>(swings_.pivots()));
    }
    // The earliest bar that can confirm the K-th pivot.
    static constexpr uint64_t warmup() { return K + 1; }

private:
    SwingTracker swings_{K, kThreshold};
    ZV_FIELDS(swings_)
};

// Two swing prices match within 3 percent of the larger.
inline bool swings_match(double a, double b) { return near_within(a, b, 0.03); }

// The two most recent swing highs and lows of four stored pivots.
struct SwingSides {
    double high, older_high, low, older_low;

    static SwingSides of(const SwingPoints<4>& p) {
        if (p.last_is_high()) return {p.price(4), p.price(2), p.price(3), p.price(1)};
        return {p.price(3), p.price(1), p.price(4), p.price(2)};
    }
};

// |num / den| within [lo, hi]; a zero denominator (an undefined or infinite
// ratio) lies in no window.
inline bool ratio_within(double num, double den, double lo, double hi) {
    if (den == 0.0) return false;
    const double r = std::fabs(num / den);
    return lo <= r && r <= hi;
}

struct RatioWindow {
    double lo, hi;
};

// A completed harmonic pattern: bullish when its last point is a swing low.
inline double harmonic_sign(double last_direction) { return last_direction < 0.0 ? 1.0 : -1.0; }

// The five-point harmonic patterns X, A, B, C, D: AB/XA, BC/AB, CD/BC and
// AD/XA each within its window; +1.0 when D is a swing low, -1.0 when a high.
inline double five_point_harmonic(const SwingPoints<5>& p, RatioWindow ab_xa, RatioWindow bc_ab,
                                  RatioWindow cd_bc, RatioWindow ad_xa) {
    const double x = p.price(1), a = p.price(2), b = p.price(3), c = p.price(4), d = p.price(5);
    if (!ratio_within(b - a, a - x, ab_xa.lo, ab_xa.hi)) return 0.0;
    if (!ratio_within(c - b, b - a, bc_ab.lo, bc_ab.hi)) return 0.0;
    if (!ratio_within(d - c, c - b, cd_bc.lo, cd_bc.hi)) return 0.0;
    if (!ratio_within(d - a, a - x, ad_xa.lo, ad_xa.hi)) return 0.0;
    return harmonic_sign(p.last_direction());
}

}  // namespace zorvik
