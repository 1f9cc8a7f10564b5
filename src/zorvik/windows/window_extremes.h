// Highest and lowest of the last `length` values, kept by two monotonic
// queues so each push costs amortised O(1) instead of a scan of the window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvik {

class WindowExtremes {
public:
    explicit WindowExtremes(std::size_t length = 1) : highs_(length), lows_(length), length_(length) {}

    // x must not be NaN. Among equal values the oldest is kept in front, so the
    // answers equal a scan from the oldest value with strict comparisons.
    void push(double x) {
        uint64_t index = pushed_++;
        highs_.expire(index, length_);
        lows_.expire(index, length_);
        while (!highs_.empty() && highs_.back().value < x) highs_.pop_back();
        while (!lows_.empty() && lows_.back().value > x) lows_.pop_back();
        highs_.push_back({index, x});
        lows_.push_back({index, x});
    }

    bool full() const { return pushed_ >= length_; }
    double highest() const { return highs_.front().value; }  // at least one value pushed
    double lowest() const { return lows_.front().value; }

private:
    struct Entry {
        uint64_t index;
        double value;
    };

    // Double-ended queue of entries whose storage doubles up to `limit`.
    class Queue {
    public:
        explicit Queue(std::size_t limit) : limit_(limit) {}
        bool empty() const { return count_ == 0; }
        const Entry& front() const { return buf_[head_]; }
        const Entry& back() const { return buf_[slot(count_ - 1)]; }
        void pop_back() { --count_; }
        void pop_front() {
            head_ = slot(1);
            --count_;
        }
        void push_back(const Entry& e) {
            if (count_ == buf_.size()) grow();
            buf_[slot(count_)] = e;
            ++count_;
        }
        // Drops the entries that leave the window when value `index` enters
        // (written as a difference: a length near the largest word must not
        // wrap the comparison).
        void expire(uint64_t index, std::size_t length) {
            while (!empty() && index - front().index >= length) pop_front();
        }

    private:
        std::size_t slot(std::size_t i) const {
            std::size_t s = head_ + i;
            return s >= buf_.size() ? s - buf_.size() : s;
        }
        void grow() {
            std::size_t cap = std::min(buf_.empty() ? std::size_t{8} : buf_.size() * 2, limit_);
            std::vector<Entry> next(cap);
            for (std::size_t i = 0; i < count_; ++i) next[i] = buf_[slot(i)];
            buf_.swap(next);
            head_ = 0;
        }

        std::vector<Entry> buf_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
        std::size_t limit_;
    };

    Queue highs_;
    Queue lows_;
    std::size_t length_;
    uint64_t pushed_ = 0;
};

}  // namespace zorvik
