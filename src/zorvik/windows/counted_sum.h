// A running sum over a rolling window that knows when every value it holds
// equals one plain value (0.0 for a window of nothing, 1.0 for a window of
// neutral ratios): the sum is then exactly that value times the count, not
// the rounding residue that the values which left behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {

class CountedSum {
public:
    CountedSum() = default;
    // length >= 1. The running sum moves by the leaving and entering values
    // and is not re-summed on a schedule unless `resum_interval` names one
    // (as for RollingSum).
    explicit CountedSum(std::size_t length, double plain = 0.0,
                        uint64_t resum_interval = std::numeric_limits<uint64_t>::max())
        : window_(length, resum_interval), plain_(plain) {}

    // x must be finite (callers refuse other values first).
    void push(double x) {
        if (window_.full() && window_.window().front() != plain_) --others_;
        window_.push(x);
        if (x != plain_) ++others_;
    }

    double sum() const { return others_ == 0 ? plain_ * static_cast<double>(window_.size()) : window_.sum(); }
    bool full() const { return window_.full(); }
    std::size_t size() const { return window_.size(); }
    std::size_t length() const { return window_.length(); }

private:
    RollingSum window_;
    double plain_ = 0.0;
    uint64_t others_ = 0;  // values held that differ from `plain_`
public:
    template <class V>
    void zv_fields(V& v) {
        v.same(plain_);
        v(window_, others_);
        uint64_t held = 0;
        for (std::size_t i = 0; i < window_.size(); ++i) held += window_.window()[i] != plain_ ? 1 : 0;
        v.check(others_ == held, "a count of values unlike those the window holds");
    }
};

}  // namespace zorvik
