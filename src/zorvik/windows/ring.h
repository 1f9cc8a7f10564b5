// Fixed-length rolling window whose storage grows with the data it holds
// (capacity doubling up to the window length, one push ahead: see growth.h),
// so a long period costs memory only once the data is there. Indexing is
// oldest-first.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <optional>
#include <vector>

#include "zorvik/kit/fields.h"
#include "zorvik/memory.h"
#include "zorvik/windows/growth.h"

namespace zorvik {

template <class T>
class Ring {
public:
    explicit Ring(std::size_t length = 0) : buf_(std::min(kFirstCapacity, length)), length_(length) {}

    std::size_t length() const { return length_; }  // the window length
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == length_; }

    // Appends x; when the window was full, the oldest value leaves and is
    // returned.
    std::optional<T> push(const T& x) {
        if (count_ < length_) {
            if (count_ == buf_.size()) grow();  // only when growing ahead failed
            buf_[wrap(head_ + count_)] = x;
            ++count_;
            if (count_ == buf_.size() && count_ < length_) debt_.grow_ahead([this] { grow(); });
            return std::nullopt;
        }
        T old = buf_[head_];
        buf_[head_] = x;
        head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
        return old;
    }

    // The same as push, for the windows that mostly roll full: the pushes
    // that fill the window run out of line, so that the step of a full window
    // is a few instructions with no growth around it to keep registers for.
    std::optional<T> roll(const T& x) {
        if (count_ < length_) [[unlikely]] {
            fill(x);
            return std::nullopt;
        }
        // A full window has grown to its length.
        T old = buf_[head_];
        buf_[head_] = x;
        head_ = head_ + 1 == length_ ? 0 : head_ + 1;
        return old;
    }

    // A full window rolled by a loop that keeps its position in a register
    // rather than in the ring: rolling() hands the storage and the position
    // out, roll() on the cursor is roll() on the window, and rolled() takes
    // the position back. Nothing else touches the window in between.
    class Rolling {
    public:
        T roll(const T& x) {
            T old = data_[head_];
            data_[head_] = x;
            head_ = head_ + 1 == length_ ? 0 : head_ + 1;
            return old;
        }
        const T& front() const { return data_[head_]; }  // the oldest value
        // Rolls before the one that wraps the position to the start of the
        // storage, each of which roll_on() may make in place of roll().
        std::size_t before_wrap() const { return length_ - head_; }
        T roll_on(const T& x) {
            T old = data_[head_];
            data_[head_] = x;
            ++head_;
            return old;
        }
        // f on every value, oldest to newest, in one loop of the window's
        // length with the position wrapped by a selection: for a short
        // window walked at every step, where two runs split where the
        // window wraps (as Ring::for_each) would end at a place that moves
        // with every push, and their loops' ends be mispredicted.
        template <class F>
        void for_each(F&& f) const {
            std::size_t k = head_;
            for (std::size_t i = 0; i < length_; ++i) {
                f(data_[k]);
                k = k + 1 == length_ ? 0 : k + 1;
            }
        }

    private:
        friend class Ring;
        Rolling(T* data, std::size_t head, std::size_t length) : data_(data), head_(head), length_(length) {}
        T* data_;
        std::size_t head_;
        std::size_t length_;
    };
    Rolling rolling() {
        assert(full());
        return Rolling(buf_.data(), head_, length_);
    }
    void rolled(const Rolling& r) { head_ = r.head_; }

    // The ring as a queue worked at both ends by a step that keeps its
    // position and count in registers rather than in the ring, whose stores
    // of values the compiler cannot tell from them: queue() hands them out,
    // queued() takes them back. The cursor only takes values while it has
    // room (has_room_after_push()); a push that fills the storage goes
    // through Ring::push, which grows it.
    class Queue {
    public:
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        std::size_t capacity() const { return cap_; }  // the storage's
        const T& front() const { return data_[head_]; }
        const T& back() const { return data_[wrap(head_ + count_ - 1)]; }
        void pop_front() {
            head_ = head_ + 1 == cap_ ? 0 : head_ + 1;
            --count_;
        }
        void pop_back() { --count_; }
        // Whether a push leaves the storage short of full, so that Ring::push
        // would neither grow it before nor after.
        bool has_room_after_push() const { return count_ + 1 < cap_; }
        void push_back(const T& x) {
            assert(has_room_after_push());
            data_[wrap(head_ + count_)] = x;
            ++count_;
        }

    private:
        friend class Ring;
        Queue(T* data, std::size_t cap, std::size_t head, std::size_t count)
            : data_(data), cap_(cap), head_(head), count_(count) {}
        std::size_t wrap(std::size_t i) const { return i >= cap_ ? i - cap_ : i; }
        T* data_;
        std::size_t cap_;
        std::size_t head_;
        std::size_t count_;
    };
    Queue queue() { return Queue(buf_.data(), buf_.size(), head_, count_); }
    void queued(const Queue& q) {
        head_ = q.head_;
        count_ = q.count_;
    }

    // Removes and returns the oldest value (window not empty).
    T pop_front() {
        T old = buf_[head_];
        head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
        --count_;
        return old;
    }

    // Removes the newest value (window not empty).
    void pop_back() { --count_; }

    const T& operator[](std::size_t i) const { return buf_[wrap(head_ + i)]; }  // 0 = oldest
    T& operator[](std::size_t i) { return buf_[wrap(head_ + i)]; }
    // The position of the oldest value is always within the storage.
    const T& front() const { return buf_[head_]; }
    const T& back() const { return (*this)[count_ - 1]; }
    // i-th newest: 0 = newest.
    const T& from_back(std::size_t i) const { return (*this)[count_ - 1 - i]; }

    void clear() {
        head_ = 0;
        count_ = 0;
    }

    // Calls f on every value, oldest to newest: the stored values in at
    // most two runs of consecutive storage, with no index wrapping per value.
    template <class F>
    void for_each(F&& f) const {
        const T* data = buf_.data();
        const std::size_t first = std::min(count_, buf_.size() - head_);
#pragma GCC unroll 4
        for (const T *p = data + head_, *end = p + first; p != end; ++p) f(*p);
#pragma GCC unroll 4
        for (const T *p = data, *end = data + (count_ - first); p != end; ++p) f(*p);
    }

private:
    std::size_t wrap(std::size_t i) const { return i >= buf_.size() ? i - buf_.size() : i; }

    static constexpr std::size_t kFirstCapacity = 8;

    [[gnu::noinline]] void fill(const T& x) { push(x); }

    void grow() {
        std::size_t cap = buf_.empty() ? kFirstCapacity : buf_.size() * 2;
        cap = std::min(cap, length_);
        Storage next(cap);
        for (std::size_t i = 0; i < count_; ++i) next[i] = (*this)[i];
        buf_.swap(next);
        head_ = 0;
        debt_.settle();
    }

    // A state's storage (zorvik/memory.h); its size is the capacity.
    using Storage = std::vector<T, memory::StateAllocator<T>>;
    Storage buf_;
    GrowthDebt debt_;
    std::size_t length_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;

public:
    template <class V>
    void zv_fields(V& v) {
        v.same(length_);
        v.circular(buf_, head_, count_, length_);
    }
};

// A ring whose values are only ever the step's checked inputs (closes,
// prices, volumes, reference values), so never NaN nor infinite: a restore
// refuses a state holding one, which no step could have put there and which
// would spoil every later value.
template <class T>
class InputRing : public Ring<T> {
public:
    using Ring<T>::Ring;
    InputRing() = default;

    template <class V>
    void zv_fields(V& v) {
        v.finite(static_cast<Ring<T>&>(*this));
    }
};

}  // namespace zorvik
