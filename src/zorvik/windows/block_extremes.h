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
#include <cstring>
#include <vector>

#include "zorvik/kit/fields.h"
#include "zorvik/math/fused.h"
#include "zorvik/math/lanes.h"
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

    // A window short enough (kScanMax values or fewer) for push_scanned():
    // past it, the scan of each window costs more than push_run()'s
    // stretches, whose ends the processor then mispredicts rarely enough.
    static constexpr std::size_t kScanMax = 16;
    static constexpr std::size_t kScanChunk = 256;
    bool scans() const { return length_ <= kScanMax; }

    // push(x[j]) for j in [0, m) once settled() on a window that scans(), m
    // from 1 to kScanChunk: hi[j] and lo[j] are highest() and lowest()
    // after the j-th push. Each window's extremes are taken by a scan of its
    // values, oldest to newest, the newer one kept where it is strictly
    // beyond (the oldest of equal values, as the blocks keep it), with no
    // branch on the data. The state is then what the pushes leave: the
    // block's values, the tails of the last block completed, the head's
    // extremes, the position.
    void push_scanned(const double* x, std::size_t m, double* hi, double* lo) {
        assert(settled() && scans() && m >= 1 && m <= kScanChunk);
        const std::size_t length = length_, pos = pos_;
        // e[0, length): the window before the pushes, oldest first (the
        // previous block's values from pos on, then the block's head), and
        // after them the values pushed.
        double e[kScanMax + kScanChunk];
        std::copy(block_.begin() + static_cast<std::ptrdiff_t>(pos), block_.end(), e);
        std::copy(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(pos), e + (length - pos));
        std::copy(x, x + m, e + length);
        scan(e + 1, length, m, hi, lo);
        // The blocks completed by a push (a block is completed, and its
        // tails taken, by the push after its last value), the last of them
        // the `length` values before the push j, and the block after them.
        const std::size_t closed = (pos + m - 1) / length;
        const std::size_t next = pos + m - closed * length;
        if (closed > 0) {
            const double* completed = e + (closed * length - pos);
            make_tails(completed);
            std::copy(completed + next, completed + length, block_.begin() + static_cast<std::ptrdiff_t>(next));
        }
        std::copy(e + length + m - next, e + length + m, block_.begin());
        double head_hi = -HUGE_VAL, head_lo = HUGE_VAL;
        for (std::size_t j = 0; j < next; ++j) {
            const double v = block_[j];
            head_hi = v > head_hi ? v : head_hi;
            head_lo = v < head_lo ? v : head_lo;
        }
        head_hi_ = head_hi;
        head_lo_ = head_lo;
        hi_ = hi[m - 1];
        lo_ = lo[m - 1];
        pos_ = next;
        pushed_ += m;
    }

    bool full() const { return pushed_ >= length_; }
    double highest() const { return hi_; }  // at least one value pushed
    double lowest() const { return lo_; }

private:
    // The extremes of every tail of the block just completed, oldest wins.
    void close_block() {
        if (!tails_made()) make_tails();  // only when growing ahead failed
        make_tails(block_.data());
        has_previous_ = true;
        pos_ = 0;
        head_hi_ = -HUGE_VAL;
        head_lo_ = HUGE_VAL;
    }

    // The tail tables of a completed block's `length` values.
    void make_tails(const double* block) {
        double h = block[length_ - 1];
        double l = h;
        tail_hi_[length_ - 1] = h;
        tail_lo_[length_ - 1] = l;
        for (std::size_t j = length_ - 1; j-- > 0;) {
            double v = block[j];
            h = h > v ? h : v;
            l = l < v ? l : v;
            tail_hi_[j] = h;
            tail_lo_[j] = l;
        }
    }

    // hi[j] and lo[j] the extremes of w[j, j + length) for j in [0, m), the
    // oldest of equal values: eight windows side by side, their extremes in
    // registers across the scan of their values; compiled a second time for
    // the wider registers of the processors with FMA (the same comparisons,
    // four windows to an instruction in place of two).
    static void scan(const double* w, std::size_t length, std::size_t m, double* hi, double* lo) {
        if (cpu_has_fma()) return scan_wide(w, length, m, hi, lo);
        scan_each(w, length, m, hi, lo);
    }
    static void scan_each(const double* __restrict w, std::size_t length, std::size_t m, double* __restrict hi,
                          double* __restrict lo) {
        std::size_t j = 0;
#if defined(ZV_HAS_VECTOR_LANES)
        // Eight windows at a time, in two vectors of four for each extreme
        // (two registers each without the wider ones).
        // (Loaded by copies in place: a vector of four handed between
        // functions would change the calling convention without them.)
        using Four = double __attribute__((vector_size(32)));
        for (; j + 8 <= m; j += 8) {
            Four h0, h1;
            std::memcpy(&h0, w + j, sizeof h0);
            std::memcpy(&h1, w + j + 4, sizeof h1);
            Four l0 = h0, l1 = h1;
            for (std::size_t t = 1; t < length; ++t) {
                Four y0, y1;
                std::memcpy(&y0, w + j + t, sizeof y0);
                std::memcpy(&y1, w + j + t + 4, sizeof y1);
                h0 = y0 > h0 ? y0 : h0;
                h1 = y1 > h1 ? y1 : h1;
                l0 = y0 < l0 ? y0 : l0;
                l1 = y1 < l1 ? y1 : l1;
            }
            std::memcpy(hi + j, &h0, sizeof h0);
            std::memcpy(hi + j + 4, &h1, sizeof h1);
            std::memcpy(lo + j, &l0, sizeof l0);
            std::memcpy(lo + j + 4, &l1, sizeof l1);
        }
#endif
        for (; j < m; ++j) {
            double h = w[j], l = h;
            for (std::size_t t = 1; t < length; ++t) {
                const double y = w[j + t];
                h = y > h ? y : h;
                l = y < l ? y : l;
            }
            hi[j] = h;
            lo[j] = l;
        }
    }
    ZV_FMA_TARGET static void scan_wide(const double* w, std::size_t length, std::size_t m, double* hi, double* lo) {
        scan_each(w, length, m, hi, lo);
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
