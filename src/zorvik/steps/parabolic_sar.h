// The parabolic stop and reverse: a stop that accelerates toward price while
// the trend makes new extremes and flips to the other side when crossed.
// The plain form (one set of acceleration parameters) and the extended one
// (separate long and short parameters, a start value that can force the
// first side, an offset at every reversal) share this step.
#pragma once

#include <cmath>
#include <optional>

#include "zorvik/kit/fields.h"

namespace zorvik {

class ParabolicSar {
public:
    struct Acceleration {
        double start;
        double step;
        double max;
    };
    struct Config {
        Acceleration long_side;
        Acceleration short_side;
        double start_value = 0.0;  // extended: > 0 starts long there, < 0 short at its magnitude
        double offset = 0.0;       // extended: fraction added away from price at a reversal
        bool extended = false;
    };

    explicit ParabolicSar(const Config& c) : cfg_(c), accel_(c.long_side.start) {}

    // One valid bar; the stop from the second bar on. lower and higher ignore
    // a NaN operand (the bars before the second are not known yet).
    std::optional<double> update(double high, double low) {
        if (!has_first_) {
            last_high_ = high;
            last_low_ = low;
            has_first_ = true;
            return std::nullopt;
        }
        if (!started_) return start(high, low);

        // Advance (difference, product, sum, each rounded), then clamp.
        double stop = stop_ + accel_ * (ep_ - stop_);
        if (!short_) {
            stop = lower(lower(stop, last_low_), prev_low_);
            if (low > stop) {
                stop_ = stop;
                if (high > ep_) {
                    ep_ = high;
                    accel_ = lower(accel_ + cfg_.long_side.step, cfg_.long_side.max);
                }
            } else {
                turn_short(higher(higher(ep_, last_high_), high), low);
            }
        } else {
            stop = higher(higher(stop, last_high_), prev_high_);
            if (high < stop) {
                stop_ = stop;
                if (low < ep_) {
                    ep_ = low;
                    accel_ = lower(accel_ + cfg_.short_side.step, cfg_.short_side.max);
                }
            } else {
                turn_long(cfg_.extended ? lower(lower(ep_, last_low_), low)
                                        : lower(lower(last_low_, ep_), low),
                          high);
            }
        }
        prev_high_ = last_high_;
        prev_low_ = last_low_;
        last_high_ = high;
        last_low_ = low;
        return stop_;
    }

    bool is_short() const { return short_; }

private:
    // std::fmin and std::fmax with their one unspecified case settled: of +0
    // and -0 either may come back, and compilers differ (glibc's gives the
    // second operand, clang's inline code the first, gcc may swap them), so
    // a stop at a zero price changed sign with the compiler. Here -0 is below
    // +0, as in IEEE 754's minimumNumber and maximumNumber, so the operands'
    // order does not matter either; a NaN operand is skipped.
    static double lower(double a, double b) {
        if (a == b) return std::signbit(a) ? a : b;
        return a < b || std::isnan(b) ? a : b;
    }
    static double higher(double a, double b) {
        if (a == b) return std::signbit(a) ? b : a;
        return a > b || std::isnan(b) ? a : b;
    }

    // The second bar: the first side from the start value or the two bars'
    // moves, then the reversal test against that first stop.
    std::optional<double> start(double high, double low) {
        bool go_short;
        if (cfg_.extended && cfg_.start_value > 0.0) {
            go_short = false;
            stop_ = cfg_.start_value;
        } else if (cfg_.extended && cfg_.start_value < 0.0) {
            go_short = true;
            stop_ = std::fabs(cfg_.start_value);
        } else {
            double up = high - last_high_;
            double down = last_low_ - low;
            go_short = down > 0.0 && down > up;
            stop_ = go_short ? last_high_ : last_low_;
        }
        short_ = go_short;
        ep_ = go_short ? low : high;
        if (cfg_.extended) accel_ = go_short ? cfg_.short_side.start : cfg_.long_side.start;
        last_high_ = high;
        last_low_ = low;
        if (!short_ && low <= stop_) {
            turn_short(high, low);
        } else if (short_ && high >= stop_) {
            turn_long(low, high);
        }
        // The extension cannot fire here: the extreme is this bar's own.
        prev_high_ = high;
        prev_low_ = low;
        started_ = true;
        return stop_;
    }

    void turn_short(double stop, double low) {
        if (cfg_.extended) stop = stop + cfg_.offset * std::fabs(stop);
        stop_ = stop;
        ep_ = low;
        accel_ = cfg_.short_side.start;
        short_ = true;
    }
    void turn_long(double stop, double high) {
        if (cfg_.extended) stop = stop - cfg_.offset * std::fabs(stop);
        stop_ = stop;
        ep_ = high;
        accel_ = cfg_.long_side.start;
        short_ = false;
    }
    Config cfg_;
    double last_high_ = NAN;
    double last_low_ = NAN;
    double prev_high_ = NAN;
    double prev_low_ = NAN;
    double stop_ = NAN;
    double ep_ = NAN;
    double accel_;
    bool has_first_ = false;
    bool started_ = false;
    bool short_ = false;
    ZV_FIELDS(cfg_, last_high_, last_low_, prev_high_, prev_low_, stop_, ep_, accel_, has_first_, started_, short_)
};

}  // namespace zorvik
