// Highest and lowest of the last `length` values by blocks: the stream is cut
// into blocks of `length` values; the window then spans the tail of the
// previous block and the head of the current one. The head's extremes run
// forward with the pushes, the previous block's tail extremes are taken
// once when that block completes, so a push costs the same few comparisons
// whatever the data (no queue to pop).
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/growth.h"

namespace zorvik {

// Among equal values the oldest counts, so the answers equal a scan from the
// oldest value with strict comparisons (as WindowExtremes). Storage grows with
// the data, up to three values per window position, one push ahead (see
// growth.h).
class BlockExtremes {
public:
    explicit BlockExtremes(std::size_t length = 1) : length_(length) {
        block_.reserve(std::min(kFirstCapacity, length));
    }
    // A copy keeps the spare room of the block, so it grows as the original.
    BlockExtremes(const BlockExtremes& other)
        : tail_hi_(other.tail_hi_),
          tail_lo_(other.tail_lo_),
          block_debt_(other.block_debt_),
          tail_debt_(other.tail_debt_),
          head_hi_(other.head_hi_),
          head_lo_(other.head_lo_),
          hi_(other.hi_),
          lo_(other.lo_),
          length_(other.length_),
          pos_(other.pos_),
          pushed_(other.pushed_),
          has_previous_(other.has_previous_) {
        block_.reserve(other.block_.capacity());
        block_.assign(other.block_.begin(), other.block_.end());
    }
    BlockExtremes(BlockExtremes&&) noexcept = default;
    // An assignment reuses the storage it has (a state copied into again and
    // again allocates only while its room is smaller than the other's).
    BlockExtremes& operator=(const BlockExtremes& other) {
        if (this == &other) return *this;
        block_.reserve(other.block_.capacity());
        tail_hi_ = other.tail_hi_;
        tail_lo_ = other.tail_lo_;
        block_.assign(other.block_.begin(), other.block_.end());
        block_debt_ = other.block_debt_;
        tail_debt_ = other.tail_debt_;
        head_hi_ = other.head_hi_;
        head_lo_ = other.head_lo_;
        hi_ = other.hi_;
        lo_ = other.lo_;
        length_ = other.length_;
        pos_ = other.pos_;
        pushed_ = other.pushed_;
        has_previous_ = other.has_previous_;
        return *this;
    }
    BlockExtremes& operator=(BlockExtremes&&) noexcept = default;

    // x must not be NaN.
    void push(double x) {
        if (pos_ == length_) close_block();
        if (block_.size() == pos_) {
            if (block_.size() == block_.capacity()) grow_block();  // only when growing ahead failed
            block_.push_back(x);
            if (block_.size() == block_.capacity() && block_.size() < length_)
                block_debt_.grow_ahead([this] { grow_block(); });
        } else {
            block_[pos_] = x;
        }
        // Ties keep the older value; written as selections, which compile
        // to the branch-free maximum and minimum instructions. A block's
        // extremes start at -inf and +inf, which its first value takes the
        // place of (an infinite first value gives the same bits).
        head_hi_ = x > head_hi_ ? x : head_hi_;
        head_lo_ = x < head_lo_ ? x : head_lo_;
        hi_ = head_hi_;
        lo_ = head_lo_;
        // The older part of the window: the previous block from pos + 1 on,
        // nothing (-inf and +inf, the tables' last entry) at its last
        // position, so that only the first block is told apart.
        if (has_previous_) {
            const double th = tail_hi_[pos_ + 1];
            const double tl = tail_lo_[pos_ + 1];
            hi_ = head_hi_ > th ? head_hi_ : th;
            lo_ = head_lo_ < tl ? head_lo_ : tl;
        }
        ++pos_;
        ++pushed_;
        // The block is complete: the next push needs the tail tables.
        if (pos_ == length_ && !tails_made()) tail_debt_.grow_ahead([this] { make_tails(); });
    }

    // Past the first block: the block's storage and the tail tables are
    // there, and push_run() may run.
    bool settled() const { return has_previous_; }

    // push(x[j]) for j in [0, n) once settled(), each(j, highest(), lowest())
    // after each, with the block's position and extremes in registers: a
    // push writes the block, which the compiler cannot tell from the state.
    // The pushes go in stretches that end with the block, so that within
    // one the position is not looked at; the block's completion runs on the
    // members, as push() runs it.
    template <class Each>
    void push_run(const double* x, std::size_t n, Each&& each) {
        assert(settled());
        double* block = block_.data();
        // The previous block's tail from the position after each one on.
        const double* tail_hi = tail_hi_.data() + 1;
        const double* tail_lo = tail_lo_.data() + 1;
        std::size_t pos = pos_;
        double head_hi = head_hi_, head_lo = head_lo_, hi = hi_, lo = lo_;
        for (std::size_t j = 0; j < n;) {
            if (pos == length_) {
                close_block();
                pos = pos_;
                head_hi = head_hi_;
                head_lo = head_lo_;
            }
            const std::size_t stretch = std::min(n - j, length_ - pos);
            double* b = block + pos;
            const double* th = tail_hi + pos;
            const double* tl = tail_lo + pos;
            const double* v = x + j;
            for (std::size_t k = 0; k < stretch; ++k) {
                b[k] = v[k];
                head_hi = v[k] > head_hi ? v[k] : head_hi;
                head_lo = v[k] < head_lo ? v[k] : head_lo;
                hi = head_hi > th[k] ? head_hi : th[k];
                lo = head_lo < tl[k] ? head_lo : tl[k];
                each(j + k, hi, lo);
            }
            pos += stretch;
            j += stretch;
        }
        pos_ = pos;
        pushed_ += n;
        head_hi_ = head_hi;
        head_lo_ = head_lo;
        hi_ = hi;
        lo_ = lo;
    }

    bool full() const { return pushed_ >= length_; }
    double highest() const { return hi_; }  // at least one value pushed
    double lowest() const { return lo_; }

private:
    // The extremes of every tail of the block just completed, oldest wins.
    void close_block() {
        if (!tails_made()) make_tails();  // only when growing ahead failed
        double h = block_[length_ - 1];
        double l = h;
        tail_hi_[length_ - 1] = h;
        tail_lo_[length_ - 1] = l;
        for (std::size_t j = length_ - 1; j-- > 0;) {
            double v = block_[j];
            h = h > v ? h : v;
            l = l < v ? l : v;
            tail_hi_[j] = h;
            tail_lo_[j] = l;
        }
        has_previous_ = true;
        pos_ = 0;
        head_hi_ = -HUGE_VAL;
        head_lo_ = HUGE_VAL;
    }

    bool tails_made() const { return tail_hi_.size() == length_ + 1; }

    static constexpr std::size_t kFirstCapacity = 8;

    void grow_block() {
        block_.reserve(std::min(std::max(kFirstCapacity, block_.capacity() * 2), length_));
        block_debt_.settle();
    }
    // A table per side of length + 1 entries: the tails, and past them
    // nothing.
    void make_tails() {
        std::vector<double> hi(length_ + 1, -HUGE_VAL);
        std::vector<double> lo(length_ + 1, HUGE_VAL);
        tail_hi_.swap(hi);
        tail_lo_.swap(lo);
        tail_debt_.settle();
    }

    std::vector<double> block_;    // the current block's values
    std::vector<double> tail_hi_;  // the previous block's tail extremes
    std::vector<double> tail_lo_;
    GrowthDebt block_debt_;
    GrowthDebt tail_debt_;
    double head_hi_ = -HUGE_VAL;
    double head_lo_ = HUGE_VAL;
    double hi_ = 0.0;
    double lo_ = 0.0;
    std::size_t length_;
    std::size_t pos_ = 0;  // next position in the current block
    uint64_t pushed_ = 0;
    bool has_previous_ = false;

public:
    template <class V>
    void zv_fields(V& v) {
        v.same(length_);
        v.upto(block_, length_);
        v.upto(tail_hi_, length_ + 1);
        v.upto(tail_lo_, length_ + 1);
        v(head_hi_, head_lo_, hi_, lo_, pos_, pushed_, has_previous_);
        const bool tails = tail_hi_.size() == length_ + 1 && tail_lo_.size() == length_ + 1;
        v.check((tail_hi_.empty() && tail_lo_.empty()) || tails, "block tails of another length");
        v.check(pos_ <= length_ && pos_ <= block_.size() && pos_ <= pushed_, "a block position beyond the block");
        v.check(!has_previous_ || (tails && block_.size() == length_), "a previous block without its tails");
    }
};

}  // namespace zorvik
