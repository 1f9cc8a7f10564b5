// Highest and lowest of the last `length` values, kept by monotonic queues so
// each push costs amortised O(1) instead of a scan of the window.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zorvik/kit/fields.h"
#include "zorvik/math/fused.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// The comparison a window's scan takes for a rule (see
// MonotonicWindow::scan_each): the rule itself, or for a rule that tells
// signed zeros apart, the plain one it refines.
template <class Outranks>
struct ScanRule {
    using Plain = Outranks;
};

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

    // A window short enough (kScanMax values or fewer) for push_scanned().
    static constexpr std::size_t kScanMax = 64;
    static constexpr std::size_t kScanChunk = 256;
    bool scans() const { return length_ <= kScanMax; }

    // push(x[j * stride]) for j in [0, m) on a full window that scans(), m
    // from 1 to kScanChunk, none of the values NaN: out[j] is value() after
    // the j-th push. Each window's extreme is taken by a scan of its values,
    // oldest to newest, the newer one kept where it outranks (which is the
    // queue's front: the oldest value that no later one outranks), with no
    // branch on the data. The values from before the block are the queue's
    // candidates, the others standing in as kNone: a value that a later one
    // outranked is the extreme of no window that holds both. The queue is
    // then made again from the last `length` values.
    void push_scanned(const double* x, std::size_t stride, std::size_t m, double* out) {
        assert(full() && scans() && m >= 1 && m <= kScanChunk);
        const std::size_t before = length_ - 1;
        const uint64_t first = pushed_ - before;  // the arrival index of e[0]
        double e[kScanMax - 1 + kScanChunk];
        Entry kept[kScanMax];
        std::size_t kept_count = 0;
        std::fill(e, e + before, Outranks::kNone);
        const uint64_t keep_from = first + (m - 1);  // the oldest index of the window after the block
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Entry& c = queue_[i];
            if (c.index < first) continue;
            e[c.index - first] = c.value;
            if (c.index >= keep_from) kept[kept_count++] = c;
        }
        for (std::size_t j = 0; j < m; ++j) e[before + j] = x[j * stride];
        scan(e, before, m, out);
        // The queue of the last `length` values: the candidates from before
        // the block still in the window, then the block's values, each
        // taking the place of the candidates it outranks. Where they would
        // not leave the storage room for a push (it grows while the
        // candidates do), the block's values go through push() one by one
        // instead: nothing is changed before, so that a growth that fails
        // leaves the window as a push that fails leaves it.
        Entry next[kScanMax];
        std::size_t count = 0;
        auto add = [&](uint64_t index, double v) {
            while (count > 0 && Outranks{}(v, next[count - 1].value)) --count;
            next[count++] = Entry{index, v};
        };
        for (std::size_t i = 0; i < kept_count; ++i) add(kept[i].index, kept[i].value);
        for (std::size_t j = m > length_ ? m - length_ : 0; j < m; ++j) add(pushed_ + j, e[before + j]);
        Queue q = queue_.queue();
        if (count >= q.capacity()) [[unlikely]] {
            for (std::size_t j = 0; j < m; ++j) push(e[before + j]);
            return;
        }
        queue_.clear();
        q = queue_.queue();
        for (std::size_t i = 0; i < count; ++i) q.push_back(next[i]);
        queue_.queued(q);
        pushed_ += m;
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

    // out[j] = the extreme of e[j .. j + before], for j in [0, m): every
    // window's scan side by side, a value at a time; compiled a second time
    // for the wider registers of the processors with FMA (the same
    // comparisons, four windows to an instruction in place of two).
    static void scan(const double* e, std::size_t before, std::size_t m, double* out) {
        if (cpu_has_fma()) return scan_wide(e, before, m, out);
        scan_each(e, before, m, out);
    }
    // A rule telling signed zeros apart scans by its plain comparison (the
    // same extreme wherever it is not a zero: equal values other than zeros
    // have the same bits) and scans again, by the rule, the windows whose
    // extreme is a zero.
    static void scan_each(const double* __restrict e, std::size_t before, std::size_t m, double* __restrict out) {
        using Plain = typename ScanRule<Outranks>::Plain;
        std::copy(e, e + m, out);
        for (std::size_t t = 1; t <= before; ++t) {
            const double* y = e + t;
            for (std::size_t j = 0; j < m; ++j) out[j] = Plain{}(y[j], out[j]) ? y[j] : out[j];
        }
        if constexpr (!std::is_same_v<Plain, Outranks>) {
            for (std::size_t j = 0; j < m; ++j) {
                if (out[j] != 0.0) [[likely]]
                    continue;
                double best = e[j];
                for (std::size_t t = 1; t <= before; ++t) best = Outranks{}(e[j + t], best) ? e[j + t] : best;
                out[j] = best;
            }
        }
    }
    ZV_FMA_TARGET static void scan_wide(const double* e, std::size_t before, std::size_t m, double* out) {
        scan_each(e, before, m, out);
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
    static constexpr double kNone = -HUGE_VAL;  // outranks nothing
    bool operator()(double x, double older) const { return older < x; }
};
struct LessKeepsOldest {
    static constexpr double kNone = HUGE_VAL;  // outranks nothing
    bool operator()(double x, double older) const { return older > x; }
};
struct GreaterKeepsNewest {  // ties go to the newest: an inclusive scan from the oldest
    static constexpr double kNone = -HUGE_VAL;  // outranks nothing
    bool operator()(double x, double older) const { return older <= x; }
};
struct LessKeepsNewest {
    static constexpr double kNone = HUGE_VAL;  // outranks nothing
    bool operator()(double x, double older) const { return older >= x; }
};
struct GreaterZeroSigned {  // as GreaterKeepsOldest, with +0.0 above -0.0
    static constexpr double kNone = -HUGE_VAL;  // outranks nothing
    bool operator()(double x, double older) const {
        return older < x || (older == x && std::signbit(older) && !std::signbit(x));
    }
};
struct LessZeroSigned {  // as LessKeepsOldest, with -0.0 below +0.0
    static constexpr double kNone = HUGE_VAL;  // outranks nothing
    bool operator()(double x, double older) const {
        return older > x || (older == x && !std::signbit(older) && std::signbit(x));
    }
};

template <>
struct ScanRule<GreaterZeroSigned> {
    using Plain = GreaterKeepsOldest;
};
template <>
struct ScanRule<LessZeroSigned> {
    using Plain = LessKeepsOldest;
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
