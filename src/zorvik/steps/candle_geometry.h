// Candle measures and the small window of recent bars that every candlestick
// pattern reads. A pattern type states only its own conditions; the body,
// range and shadow arithmetic and the tolerance rules live here once.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik {

// The measures of one validated bar. Thresholds such as 0.1 x range are the
// product of the range and the constant; "2 x body length" is the body length
// added to itself (`twice`).
struct CandleShape {
    double o, h, l, c;

    static CandleShape of(const CheckedCandle& b) { return {b.open, b.high, b.low, b.close}; }

    double range() const { return h - l; }
    double body() const { return c - o; }  // signed
    double body_len() const { return std::fabs(c - o); }
    double body_top() const { return std::max(o, c); }
    double body_bottom() const { return std::min(o, c); }
    double upper() const { return h - std::max(o, c); }  // upper shadow
    double lower() const { return std::min(o, c) - l; }  // lower shadow
    double body_mid() const { return overflow_safe_midpoint(o, c); }
    bool white() const { return c > o; }
    bool black() const { return c < o; }
    // Doji by the range rule: a positive range and a body of at most a tenth
    // of it.
    bool doji() const {
        double r = range();
        return r > 0.0 && body_len() <= 0.1 * r;
    }
};

inline double twice(double x) { return x + x; }

// Relative equality: |a - b| at most tol x max(|a|, |b|). Products only, so
// zero prices compare equal to each other and nothing is divided.
inline bool relative_match(double a, double b, double tol) {
    return std::fabs(a - b) <= tol * std::max(std::fabs(a), std::fabs(b));
}

// The bars of one judged pattern of N bars: bar(1) the oldest, bar(N) the
// current one.
template <std::size_t N>
class CandleBars {
public:
    CandleBars(const PreviousBars<N - 1>& previous, const CheckedCandle& current)
        : previous_(previous), current_(current) {}
    CandleShape bar(std::size_t k) const {
        return CandleShape::of(k == N ? current_ : previous_.ago(N - k));
    }

private:
    const PreviousBars<N - 1>& previous_;
    const CheckedCandle& current_;
    ZV_FIELDS(previous_, current_)
};

// A pattern of N bars over the valid bars: the N - 1 bars before the current
// one are held; each accepted bar shifts them by one whatever the outcome, and
// the pattern is judged once all N are there.
template <std::size_t N>
class CandleWindow {
public:
    static_assert(N >= 2 && N <= 5);

    // Judges `rule(CandleBars<N>)` on the current bar when the earlier bars
    // are all held (nothing otherwise), then shifts.
    template <class Rule>
    std::optional<double> judge(const CheckedCandle& current, Rule&& rule) {
        std::optional<double> v;
        if (previous_.full()) v = rule(CandleBars<N>(previous_, current));
        previous_.shift(current);
        return v;
    }

private:
    PreviousBars<N - 1> previous_;
    ZV_FIELDS(previous_)
};

// Shapes several types share.
struct CandleRules {
    // Long lower shadow under a small body (body not zero checked by caller):
    // lower shadow at least twice the body, upper shadow at most the body.
    static bool hammer(const CandleShape& s) {
        double bl = s.body_len();
        return s.lower() >= twice(bl) && s.upper() <= bl;
    }
    static bool inverted_hammer(const CandleShape& s) {
        double bl = s.body_len();
        return s.upper() >= twice(bl) && s.lower() <= bl;
    }

    // Opening and closing marubozu family: a body of at least k x range and
    // the opening (or closing) end within 0.05 x range of the extreme.
    static double marubozu_end(const CandleShape& s, double k, double shadow_fraction, bool closing) {
        double r = s.range();
        if (!(r > 0.0)) return 0.0;
        if (s.body_len() < k * r) return 0.0;
        double t = shadow_fraction * r;
        if (!closing) {
            if (s.white() && s.o - s.l <= t) return 1.0;
            if (s.black() && s.h - s.o <= t) return -1.0;
        } else {
            if (s.white() && s.h - s.c <= t) return 1.0;
            if (s.black() && s.c - s.l <= t) return -1.0;
        }
        return 0.0;
    }

    // Two full-bodied bars: both ranges positive, each body at least 0.95 of
    // its range.
    static bool kicking_bodies(const CandleShape& p, const CandleShape& b) {
        double pr = p.range();
        double r = b.range();
        return pr > 0.0 && p.body_len() >= 0.95 * pr && r > 0.0 && b.body_len() >= 0.95 * r;
    }

    // A long black bar followed by a white bar opening below its low.
    static bool neck_setup(const CandleShape& p, const CandleShape& b) {
        double pr = p.range();
        return pr > 0.0 && p.c < p.o && p.o - p.c >= 0.5 * pr && b.c > b.o && b.o < p.l;
    }

    // Three white bars with rising closes, each opening within the previous
    // body (closed ranges).
    static bool three_rising(const CandleShape& a, const CandleShape& b, const CandleShape& c) {
        return a.white() && b.white() && c.white() && b.c > a.c && c.c > b.c && b.o >= a.o &&
               b.o <= a.c && c.o >= b.o && c.o <= b.c;
    }
    // The mirror: three black bars with falling closes.
    static bool three_falling(const CandleShape& a, const CandleShape& b, const CandleShape& c) {
        return a.black() && b.black() && c.black() && b.c < a.c && c.c < b.c && b.o >= a.c &&
               b.o <= a.o && c.o >= b.c && c.o <= b.o;
    }
};

// Long and short lines: the bar's range against the mean range of the five
// bars before it, then a body of at least half the range.
class RangeLine {
public:
    static constexpr std::size_t period = 5;

    // `longer`: the range must be strictly above the mean; otherwise strictly
    // below it.
    std::optional<double> step(const CheckedCandle& bar, bool longer) {
        CandleShape s = CandleShape::of(bar);
        double range = s.range();
        if (count_ < period) {
            ranges_[count_++] = range;
            return std::nullopt;
        }
        double sum = -0.0;
        for (std::size_t i = 0; i < period; ++i) sum += ranges_[(head_ + i) % period];
        double average = sum / static_cast<double>(period);
        ranges_[head_] = range;
        head_ = (head_ + 1) % period;
        if (longer ? !(range > average) : !(range < average)) return 0.0;
        if (s.body_len() < 0.5 * range) return 0.0;
        return s.c > s.o ? 1.0 : -1.0;
    }

private:
    std::array<double, period> ranges_{};
    std::size_t head_ = 0;  // the oldest range once the window is full
    std::size_t count_ = 0;

public:
    template <class V>
    void zv_fields(V& v) {
        v(ranges_, head_, count_);
        v.check(head_ < period && count_ <= period, "a range position beyond the window");
    }
};

}  // namespace zorvik
