// How windows grow without failing in the middle of a step.
//
// A window's storage grows with the data it holds, doubling up to the window
// length. It grows one push ahead: the push that fills the storage allocates
// the next size at once, after the push itself is done, so the push after it
// (a later step of the indicator) allocates nothing and cannot fail. When
// that early growth finds no memory the window records a debt and grows at
// its next push instead, which may then fail halfway through a step. The
// engine asks windows_owing_growth() before stepping a symbol: while any
// window owes, it steps a copy of the symbol's state and keeps it only when
// the step completed.
//
// Scratch buffers a step refills (sorted deviations and the like) are sized
// with reserve_scratch before the step changes anything.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

namespace zorvik {

namespace detail {
inline std::atomic<std::size_t> windows_owing{0};
}  // namespace detail

// Windows (and copies of them) that could not grow ahead and have not grown
// since.
inline std::size_t windows_owing_growth() noexcept { return detail::windows_owing.load(std::memory_order_relaxed); }

// The debt of one window: copied with the window, settled when the window
// grows or goes.
class GrowthDebt {
public:
    GrowthDebt() = default;
    GrowthDebt(const GrowthDebt& other) noexcept {
        if (other.owed_) set();
    }
    GrowthDebt& operator=(const GrowthDebt& other) noexcept {
        if (other.owed_) {
            set();
        } else {
            settle();
        }
        return *this;
    }
    ~GrowthDebt() { settle(); }

    // Runs grow(), which allocates and then commits (or leaves everything as
    // it was when it throws). Out of memory, the debt stays or is recorded.
    template <class Grow>
    void grow_ahead(Grow&& grow) noexcept {
        try {
            grow();
            settle();
        } catch (const std::bad_alloc&) {
            set();
        }
    }

    void settle() noexcept {
        if (!owed_) return;
        owed_ = false;
        detail::windows_owing.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    void set() noexcept {
        if (owed_) return;
        owed_ = true;
        detail::windows_owing.fetch_add(1, std::memory_order_relaxed);
    }

    bool owed_ = false;
};

// Room for n values in a buffer that a step refills, taken before the step
// changes anything; the capacity at least doubles, so only the doubling
// steps allocate.
inline void reserve_scratch(std::vector<double>& buf, std::size_t n) {
    if (buf.capacity() < n) buf.reserve(std::max(n, 2 * buf.capacity()));
}

}  // namespace zorvik
