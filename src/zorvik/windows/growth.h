// How windows grow without failing in the middle of a step.
//
// A window's storage grows with the data it holds, doubling up to the window
// length. It grows one push ahead: the push that fills the storage allocates
// the next size at once, after the push itself is done, so the push after it
// (a later step of the indicator) allocates nothing and cannot fail. When
// that early growth finds no memory the window records a debt and grows at
// its next push instead, which may then fail halfway through a step. The
// engine asks windows_owing_growth() (zorvik/indicator.h) before stepping a
// symbol: while any window owes, it steps a copy of the symbol's state and
// keeps it only when the step completed.
//
// Scratch buffers a step refills (sorted deviations and the like) take their
// room the same way, one step ahead (Scratch).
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

// A buffer that a step refills with up to n values. The step before the one
// that needs the room calls ensure_ahead(n); the step that needs it calls
// ensure(n) before changing anything, which allocates only when taking the
// room ahead failed. A copy keeps the room.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch& other) : debt_(other.debt_) {
        values_.reserve(other.values_.capacity());
        values_.assign(other.values_.begin(), other.values_.end());
    }
    Scratch(Scratch&&) noexcept = default;
    // An assignment reuses the room it has, taking more only when the
    // other's is larger.
    Scratch& operator=(const Scratch& other) {
        if (this == &other) return *this;
        values_.reserve(other.values_.capacity());
        values_.assign(other.values_.begin(), other.values_.end());
        debt_ = other.debt_;
        return *this;
    }
    Scratch& operator=(Scratch&&) noexcept = default;

    std::vector<double>& values() { return values_; }

    void ensure(std::size_t n) {
        if (values_.capacity() >= n) return;
        values_.reserve(n);
        debt_.settle();
    }
    void ensure_ahead(std::size_t n) noexcept {
        if (values_.capacity() < n) debt_.grow_ahead([&] { values_.reserve(n); });
    }

private:
    std::vector<double> values_;
    GrowthDebt debt_;
};

}  // namespace zorvik
