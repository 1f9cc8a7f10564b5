// The seeding rule of exponential and Wilder averages: the plain mean of the
// first n values (summed in arrival order from -0.0) starts the average, and
// every later value moves it by the owner's recurrence.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace zorvik {

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// With KeepConstant, for the averages that must keep a constant input
// exactly: while every value has been the same (bit for bit) the average is
// that value, seed included, which the mean of the seed and the owner's
// recurrence may each miss by a rounding. The first value that differs ends
// this for good, so that ordinary data pay one predictable test per step.
template <bool KeepConstant>
class BasicSeededAverage {
public:
    explicit BasicSeededAverage(uint64_t count = 1) : count_(count) {}

    // Nothing while seeding; the mean on the n-th value; next(average, x)
    // afterwards.
    template <class Next>
    std::optional<double> push(double x, Next&& next) {
        if constexpr (KeepConstant) {
            // One test on the ordinary step: seeded, and the constant ended.
            if (constant_.moving) [[likely]] {
                value_ = next(value_, x);
                return value_;
            }
            if (seeded_) {
                if (same_bits(x, value_)) return value_;
                constant_.moving = true;
                value_ = next(value_, x);
                return value_;
            }
        } else if (seeded_) {
            value_ = next(value_, x);
            return value_;
        }
        if constexpr (KeepConstant) {
            constant_.same = taken_ == 0 || (constant_.same && same_bits(x, constant_.first));
            if (taken_ == 0) constant_.first = x;
        }
        sum_ = x + sum_;
        ++taken_;
        if (taken_ != count_) return std::nullopt;
        value_ = sum_ / static_cast<double>(taken_);
        if constexpr (KeepConstant) {
            if (constant_.same) value_ = constant_.first;
            constant_.moving = !constant_.same;
        }
        seeded_ = true;
        return value_;
    }

    bool seeded() const { return seeded_; }
    double value() const { return value_; }  // 0.0 until seeded
    uint64_t count() const { return count_; }

private:
    struct Constant {
        double first = 0.0;  // the first value
        bool same = true;    // while seeding: every value so far equals the first
        bool moving = false;  // seeded, and not (or no longer) on the constant
    };
    struct Nothing {};

    uint64_t count_;
    double sum_ = -0.0;
    uint64_t taken_ = 0;
    double value_ = 0.0;
    bool seeded_ = false;
    [[no_unique_address]] std::conditional_t<KeepConstant, Constant, Nothing> constant_;
};

using SeededAverage = BasicSeededAverage<false>;

}  // namespace zorvik
