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
    struct Entry {
        uint64_t index;
        double value;
        ZV_FIELDS(index, value)
    };
    using Queue = typename Ring<Entry>::Queue;

public:
    explicit MonotonicWindow(std::size_t length = 1) : queue_(length), length_(length) {}

    // The window pushed by a loop that keeps the queue's position, its count
    // and the pushes in registers (Ring::Queue) rather than in the window,
    // whose stores of candidates the compiler cannot tell from them:
    // pushing() hands them out, push() on the cursor is push() on the
    // window, and pushed() takes them back. Nothing else touches the window
    // in between.
    class Pushing {
    public:
        // x must not be NaN.
        void push(double x) {
            const uint64_t index = pushed_++;
            if (!place(q_, length_, index, x)) [[unlikely]]
                q_ = w_->push_growing(q_, Entry{index, x});
        }
        bool full() const { return pushed_ >= length_; }
        double value() const { return q_.front().value; }  // at least one value pushed

    private:
        friend class MonotonicWindow;
        explicit Pushing(MonotonicWindow* w)
            : w_(w), q_(w->queue_.queue()), pushed_(w->pushed_), length_(w->length_) {}
        MonotonicWindow* w_;
        Queue q_;
        uint64_t pushed_;
        std::size_t length_;
    };
    Pushing pushing() { return Pushing(this); }
    void pushed(const Pushing& p) {
        queue_.queued(p.q_);
        pushed_ = p.pushed_;
    }

    // x must not be NaN.
    void push(double x) {
        const uint64_t index = pushed_++;
        Queue q = queue_.queue();
        const bool placed = place(q, length_, index, x);
        queue_.queued(q);
        if (!placed) [[unlikely]] queue_.push(Entry{index, x});
    }

    bool full() const { return pushed_ >= length_; }
    uint64_t pushed() const { return pushed_; }
    double value() const { return queue_.front().value; }  // at least one value pushed
    // Pushes since the extreme arrived: 0 when it is the newest value.
    uint64_t age() const { return pushed_ - 1 - queue_.front().index; }

private:
    // The candidates' moves of the push of x at `index`: false, with x left
    // to push through the ring, when the push fills the queue's storage
    // (which the ring then grows).
    static bool place(Queue& q, std::size_t length, uint64_t index, double x) {
        // The candidates arrived within the last `length` pushes, one a
        // push, so at most the oldest has left the window. Written as a
        // difference: a length near the largest word must not wrap the
        // comparison.
        if (!q.empty() && index - q.front().index >= length) q.pop_front();
        while (!q.empty() && Outranks{}(x, q.back().value)) q.pop_back();
        if (!q.has_room_after_push()) return false;
        q.push_back(Entry{index, x});
        return true;
    }

    [[gnu::noinline]] Queue push_growing(Queue q, const Entry& e) {
        queue_.queued(q);
        queue_.push(e);
        return queue_.queue();
    }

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
