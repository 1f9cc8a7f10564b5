// A rolling window of doubles that knows whether it is flat: full, and every
// value it holds the same (compared as numbers: -0.0 equals 0.0). Every
// window that treats a flat window apart asks this one question here.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/equal_run.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

class FlatWindow {
public:
    explicit FlatWindow(std::size_t length = 0) : ring_(length) {}

    // As Ring::push and Ring::roll (the oldest value, once full).
    std::optional<double> push(double x) {
        run_.push(x);
        return ring_.push(x);
    }
    std::optional<double> roll(double x) {
        run_.push(x);
        return ring_.roll(x);
    }

    // A full window rolled by a loop with its position and run in registers
    // (see Ring::Rolling): roll() and flat() on the cursor are those of the
    // window, rolled() hands them back.
    class Rolling {
    public:
        double roll(double x) {
            run_.push(x);
            return ring_.roll(x);
        }
        bool flat() const { return run_.covers(length_); }
        // As Ring::Rolling's.
        std::size_t before_wrap() const { return ring_.before_wrap(); }
        double roll_on(double x) {
            run_.push(x);
            return ring_.roll_on(x);
        }

    private:
        friend class FlatWindow;
        Rolling(Ring<double>::Rolling ring, EqualRun run, std::size_t length) : ring_(ring), run_(run), length_(length) {}
        Ring<double>::Rolling ring_;
        EqualRun run_;
        std::size_t length_;
    };
    Rolling rolling() { return Rolling(ring_.rolling(), run_, ring_.length()); }
    void rolled(const Rolling& r) {
        ring_.rolled(r.ring_);
        run_ = r.run_;
    }

    // Full, and one value repeated. The run counts pushes and the window
    // holds every push up to its length, so a run that covers the length also
    // says the window is full: one comparison.
    bool flat() const { return run_.covers(ring_.length()); }

    const Ring<double>& values() const { return ring_; }
    std::size_t length() const { return ring_.length(); }
    std::size_t size() const { return ring_.size(); }
    bool full() const { return ring_.full(); }
    double operator[](std::size_t i) const { return ring_[i]; }  // 0 = oldest
    double front() const { return ring_.front(); }
    double back() const { return ring_.back(); }
    double from_back(std::size_t i) const { return ring_.from_back(i); }  // 0 = newest
    template <class F>
    void for_each(F&& f) const {
        ring_.for_each(std::forward<F>(f));
    }

private:
    Ring<double> ring_;
    EqualRun run_;

public:
    // The run counts values pushed, so it covers no more than a window not
    // yet full holds: a flat window is a full one, its newest value there.
    template <class V>
    void zv_fields(V& v) {
        v(ring_, run_);
        v.check(ring_.full() || !run_.covers(ring_.size() + 1), "a run of equal values longer than the window");
    }
};

}  // namespace zorvik
