// Counts and volumes of one cross-section, in member order, and the McClellan
// oscillator built on them.
#pragma once

#include <cstdint>

#include "zorvik/kit/fields.h"
#include "zorvik/market.h"

namespace zorvik {

struct BreadthCounts {
    uint64_t members = 0;
    uint64_t adv = 0;  // change > 0
    uint64_t dec = 0;  // change < 0
    uint64_t highs = 0;
    uint64_t lows = 0;
    double up_vol = -0.0;   // volume of the advancing members
    double dec_vol = -0.0;  // volume of the declining members

    static BreadthCounts of(const CrossSection& cs) {
        BreadthCounts c;
        c.members = cs.members.size();
        for (const CrossSectionMember& m : cs.members) {
            if (m.change > 0.0) {
                c.adv += 1;
                c.up_vol += m.volume;
            } else if (m.change < 0.0) {
                c.dec += 1;
                c.dec_vol += m.volume;
            }
            c.highs += m.new_high ? 1 : 0;
            c.lows += m.new_low ? 1 : 0;
        }
        return c;
    }

    // adv - dec in signed arithmetic.
    double net() const { return static_cast<double>(static_cast<int64_t>(adv) - static_cast<int64_t>(dec)); }
    // x / max(y, 1) for counts.
    static double per(uint64_t x, uint64_t y) { return static_cast<double>(x) / static_cast<double>(y > 0 ? y : 1); }
    // Volumes below 1.0 count as 1.0 in a denominator.
    static double floor1(double v) { return v > 1.0 ? v : 1.0; }
};

// The McClellan oscillator: fast (0.1) and slow (0.05) exponential averages
// of the net advance ratio in thousandths, started at the first value.
class McClellanStep {
public:
    double update(const BreadthCounts& c) {
        const double r = c.net() / static_cast<double>(c.adv + c.dec > 0 ? c.adv + c.dec : 1) * 1000.0;
        if (!seeded_) {
            fast_ = slow_ = r;
            seeded_ = true;
        } else {
            fast_ += (r - fast_) * 0.1;
            slow_ += (r - slow_) * 0.05;
        }
        return fast_ - slow_;
    }

private:
    double fast_ = 0.0;
    double slow_ = 0.0;
    bool seeded_ = false;
    ZV_FIELDS(fast_, slow_, seeded_)
};

}  // namespace zorvik
