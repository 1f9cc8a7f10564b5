// The seeding rule of exponential and Wilder averages: the plain mean of the
// first n values (summed in arrival order from -0.0) starts the average, and
// every later value moves it by the owner's recurrence.
#pragma once

#include <cstdint>
#include <optional>

namespace zorvik {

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
        sum_ = x + sum_;
        ++taken_;
        if (taken_ != count_) return std::nullopt;
        value_ = sum_ / static_cast<double>(taken_);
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
    bool seeded_ = false;
};

}  // namespace zorvik
