/*
 * Looks for a zigzag whose two outer legs are about equally long. Each bar goes to swings together
 * with rule, which judges four pivots from their prices alone and keeps no state.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Abcd {
    static constexpr Facts facts{
        .computes = "AB=CD: a retracement BC of AB and an extension CD of BC, with CD equal to AB within 10 "
                    "percent; +1 when D is a swing low.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fourth swing pivot (5 percent reversals)",
    };

    static Result<Abcd, IndicatorError> create(const Args&) { return Abcd{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<4>& p) {
        // Absolute lengths let one rule serve both orientations; direction enters through the
        // final sign. Pivots 120, 100, 110, 90 give legs 20, 10, 20, so BC/AB is 0.5, CD/BC is 2
        // and CD equals AB.
        const double ab = std::fabs(p.price(2) - p.price(1));
        const double bc = std::fabs(p.price(3) - p.price(2));
        const double cd = std::fabs(p.price(4) - p.price(3));
        if (!ratio_within(bc, ab, 0.382, 0.886) || !ratio_within(cd, bc, 1.13, 2.618)) return 0.0;
        if (!near_within(ab, cd, 0.1)) return 0.0;
        return harmonic_sign(p.last_direction());
    }

    SwingPattern<4> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Abcd);
