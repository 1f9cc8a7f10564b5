// The seeding rule of exponential and Wilder averages: the plain mean of the
// first n values (summed in arrival order from -0.0) starts the average, and
// every later value moves it by the owner's recurrence.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "zorvik/kit/fields.h"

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
        // One test on the ordinary step.
        if (phase_.moving()) [[likely]] {
            value_ = next(value_, x);
            return value_;
        }
        if constexpr (KeepConstant) {
            if (phase_.seeded()) {  // on the constant
                if (same_bits(x, value_)) return value_;
                phase_.leave_constant();
                value_ = next(value_, x);
                return value_;
            }
            seed_.same = taken_ == 0 || (seed_.same && same_bits(x, seed_.first));
            if (taken_ == 0) seed_.first = x;
        }
        sum_ = x + sum_;
        ++taken_;
        if (taken_ != count_) return std::nullopt;
        value_ = sum_ / static_cast<double>(taken_);
        bool constant = false;
        if constexpr (KeepConstant) {
            constant = seed_.same;
            if (constant) value_ = seed_.first;
        }
        phase_.seed(constant);
        return value_;
    }

    bool seeded() const { return phase_.seeded(); }
    // Whether push() is the owner's recurrence alone from here on.
    bool moving() const { return phase_.moving(); }
    double value() const { return value_; }  // 0.0 until seeded
    // The value of a moving average, stepped by its owner's recurrence
    // outside push() (a block of steps with the value in a register).
    void set_moving(double value) { value_ = value; }
    uint64_t count() const { return count_; }

private:
    // Where the average stands: seeding; seeded on a constant (KeepConstant
    // only: n equal values, and every value since the same); or moving on
    // the owner's recurrence. Only these transitions change it. Two flags
    // underneath, so that the ordinary step tests one byte of its own.
    class Phase {
    public:
        bool seeded() const { return seeded_; }
        bool moving() const { return moving_; }
        void seed(bool constant) {
            seeded_ = true;
            moving_ = !constant;
        }
        void leave_constant() { moving_ = true; }

    private:
        bool seeded_ = false;
        bool moving_ = false;
    public:
        template <class V>
        void zv_fields(V& v) {
            v(seeded_, moving_);
            v.check(seeded_ || !moving_, "an average moving before it was seeded");
        }
    };

    // While seeding, with KeepConstant: the first value, and whether every
    // value so far is the same (bit for bit).
    struct Seed {
        double first = 0.0;
        bool same = true;
    };
    struct Nothing {};

    uint64_t count_;
    double sum_ = -0.0;
    uint64_t taken_ = 0;
    double value_ = 0.0;
    Phase phase_;
    [[no_unique_address]] std::conditional_t<KeepConstant, Seed, Nothing> seed_;
public:
    template <class V>
    void zv_fields(V& v) {
        v.same(count_);
        v(sum_, taken_, value_, phase_, seed_);
        // Without KeepConstant an average seeds straight into moving.
        v.check((phase_.seeded() ? taken_ == count_ : taken_ < count_) &&
                    (KeepConstant || phase_.seeded() == phase_.moving()),
                "a seed count unlike the average's phase");
    }
};

using SeededAverage = BasicSeededAverage<false>;

}  // namespace zorvik
