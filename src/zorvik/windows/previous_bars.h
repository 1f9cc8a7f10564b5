// The last few accepted bars before the current one, for types that compare
// a bar with its predecessors (multi-bar candle patterns, TD bar signals).
#pragma once

#include <cstddef>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"

namespace zorvik {

// Holds up to N bars; ago(1) is the previous bar, ago(2) the one before it.
template <std::size_t N>
class PreviousBars {
public:
    static_assert(N >= 1);

    std::size_t size() const { return count_; }
    bool full() const { return count_ == N; }
    // The bar k accepted bars back (1 <= k <= size()).
    const CheckedCandle& ago(std::size_t k) const { return bars_[k - 1]; }

    // The current bar becomes ago(1); the oldest drops off once N are held.
    void shift(const CheckedCandle& b) {
        for (std::size_t i = (count_ < N ? count_ : N - 1); i > 0; --i) bars_[i] = bars_[i - 1];
        bars_[0] = b;
        if (count_ < N) ++count_;
    }

private:
    CheckedCandle bars_[N] = {};
    std::size_t count_ = 0;

public:
    template <class V>
    void zv_fields(V& v) {
        v(bars_, count_);
        v.check(count_ <= N, "more previous bars than are held");
    }
};

// The common step of a bar-comparison type: once N previous bars are held,
// the value is `value(prev)` (else nothing); then the bar is shifted in.
template <std::size_t N, class F>
std::optional<double> compare_with_previous(PreviousBars<N>& prev, const CheckedCandle& b, F&& value) {
    std::optional<double> v;
    if (prev.full()) v = value(prev);
    prev.shift(b);
    return v;
}

}  // namespace zorvik
