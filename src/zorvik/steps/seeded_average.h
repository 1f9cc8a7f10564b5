// The seeding rule of exponential and Wilder averages: the plain mean of the
// first n values (summed in arrival order from -0.0) starts the average, and
// every later value moves it by the owner's recurrence. First n values that
// are all the same (bit for bit) seed the average with that value, whatever
// the rounding of their sum.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

namespace zorvik {

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

class SeededAverage {
public:
    explicit SeededAverage(uint64_t count = 1) : count_(count) {}

    // Nothing while seeding; the mean on the n-th value; next(average, x)
    // afterwards.
    template <class Next>
    std::optional<double> push(double x, Next&& next) {
        if (seeded_) {
            value_ = next(value_, x);
            return value_;
        }
        same_ = taken_ == 0 || (same_ && same_bits(x, first_));
        if (taken_ == 0) first_ = x;
        sum_ = x + sum_;
        ++taken_;
        if (taken_ != count_) return std::nullopt;
        value_ = same_ ? first_ : sum_ / static_cast<double>(taken_);
        seeded_ = true;
        return value_;
    }

    bool seeded() const { return seeded_; }
    double value() const { return value_; }  // 0.0 until seeded
    uint64_t count() const { return count_; }

private:
    uint64_t count_;
    double sum_ = -0.0;
    uint64_t taken_ = 0;
    double value_ = 0.0;
    double first_ = 0.0;  // the first seed value
    bool same_ = true;    // every seed value so far equals the first
    bool seeded_ = false;
};

}  // namespace zorvik
