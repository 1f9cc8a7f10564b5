// Highest and lowest of the last `length` values, kept by monotonic queues so
// each push costs amortised O(1) instead of a scan of the window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// One extreme of a sliding window: a queue of candidates (arrival index,
// value) in which an entering value removes every older candidate that it
// outranks (Outranks{}(entering, older)). The front is the window's extreme.
// The queue is a Ring: storage doubles with the candidates held, up to
// `length`.
template <class Outranks>
class MonotonicWindow {
public:
    explicit MonotonicWindow(std::size_t length = 1) : queue_(length), length_(length) {}

    // x must not be NaN.
    void push(double x) {
        uint64_t index = pushed_++;
        // Written as a difference: a length near the largest word must not
        // wrap the comparison.
        while (!queue_.empty() && index - queue_.front().index >= length_) queue_.pop_front();
        while (!queue_.empty() && Outranks{}(x, queue_.back().value)) queue_.pop_back();
        queue_.push(Entry{index, x});
    }

    bool full() const { return pushed_ >= length_; }
    uint64_t pushed() const { return pushed_; }
    double value() const { return queue_.front().value; }  // at least one value pushed
    // Pushes since the extreme arrived: 0 when it is the newest value.
    uint64_t age() const { return pushed_ - 1 - queue_.front().index; }

private:
    struct Entry {
        uint64_t index;
        double value;
        ZV_FIELDS(index, value)
    };

    // At most `length` candidates: the oldest has left before a new one
    // enters a full window, so a push never overwrites.
    Ring<Entry> queue_;
    std::size_t length_;
    uint64_t pushed_ = 0;

public:
    template <class V>
    void zv_fields(V& v) {
        v.same(length_);
        v(queue_, pushed_);
        v.check(queue_.size() <= pushed_ && (pushed_ == 0) == queue_.empty(), "extreme candidates unlike the pushes");
        // Candidates arrived in order, within the window of the last pushes.
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const uint64_t at = queue_[i].index;
            v.check(at < pushed_ && pushed_ - at <= length_ && (i == 0 || queue_[i - 1].index < at),
                    "an extreme candidate outside its window");
        }
    }

private:
};

// Ranking rules of the queues.
struct GreaterKeepsOldest {  // ties keep the oldest: a strict scan from the oldest
    bool operator()(double x, double older) const { return older < x; }
};
struct LessKeepsOldest {
    bool operator()(double x, double older) const { return older > x; }
};
struct GreaterKeepsNewest {  // ties go to the newest: an inclusive scan from the oldest
    bool operator()(double x, double older) const { return older <= x; }
};
struct LessKeepsNewest {
    bool operator()(double x, double older) const { return older >= x; }
};
struct GreaterZeroSigned {  // as GreaterKeepsOldest, with +0.0 above -0.0
    bool operator()(double x, double older) const {
        return older < x || (older == x && std::signbit(older) && !std::signbit(x));
    }
};
struct LessZeroSigned {  // as LessKeepsOldest, with -0.0 below +0.0
    bool operator()(double x, double older) const {
        return older > x || (older == x && !std::signbit(older) && std::signbit(x));
    }
};

// Both extremes of one window of values.
template <class Higher, class Lower>
class BasicWindowExtremes {
public:
    explicit BasicWindowExtremes(std::size_t length = 1) : highs_(length), lows_(length) {}

    // x must not be NaN.
    void push(double x) {
        highs_.push(x);
        lows_.push(x);
    }

    bool full() const { return highs_.full(); }
    uint64_t pushed() const { return highs_.pushed(); }  // values pushed since creation
    double highest() const { return highs_.value(); }  // at least one value pushed
    double lowest() const { return lows_.value(); }
    uint64_t highest_age() const { return highs_.age(); }  // 0: the newest value
    uint64_t lowest_age() const { return lows_.age(); }

private:
    MonotonicWindow<Higher> highs_;
    MonotonicWindow<Lower> lows_;

public:
    // Both queues took every value: one restored with fewer pushes would
    // answer an extreme from an empty queue.
    template <class V>
    void zv_fields(V& v) {
        v(highs_, lows_);
        v.check(highs_.pushed() == lows_.pushed(), "window extremes of unlike pushes");
    }
};

// Among equal values the oldest is kept in front, so the answers equal a scan
// from the oldest value with strict comparisons.
using WindowExtremes = BasicWindowExtremes<GreaterKeepsOldest, LessKeepsOldest>;

// The price-channel rule: the larger of two values, +0.0 counting as larger
// than -0.0 (and -0.0 as the smaller), so the sign of a zero extreme does not
// depend on arrival order.
using ChannelExtremes = BasicWindowExtremes<GreaterZeroSigned, LessZeroSigned>;

}  // namespace zorvik
