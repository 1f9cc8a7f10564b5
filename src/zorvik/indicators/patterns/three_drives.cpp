/*
 * Measures the six legs between seven swing pivots and checks their ratios, then the likeness of
 * the drives and of the corrections.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct ThreeDrives {
    static constexpr Facts facts{
        .computes = "Three drives: three drives each extending its correction by 1.13 to 1.75, drives equal within "
                    "20 percent and corrections within 30 percent.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the seventh swing pivot (5 percent reversals)",
    };

    static Result<ThreeDrives, IndicatorError> create(const Args&) { return ThreeDrives{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<7>& p) {
        // The leg before the first drive stands in as its correction, so the legs run e0, d1, c1,
        // d2, c2, d3. Pivots 100, 90, 102, 92, 104, 94, 106 give corrections of 10 and drives of
        // 12, each ratio being 1.2.
        const double e0 = std::fabs(p.price(2) - p.price(1));
        const double d1 = std::fabs(p.price(3) - p.price(2));
        const double c1 = std::fabs(p.price(4) - p.price(3));
        const double d2 = std::fabs(p.price(5) - p.price(4));
        const double c2 = std::fabs(p.price(6) - p.price(5));
        const double d3 = std::fabs(p.price(7) - p.price(6));
        if (!(ratio_within(d1, e0, 1.13, 1.75) && ratio_within(d2, c1, 1.13, 1.75) && ratio_within(d3, c2, 1.13, 1.75)))
            return 0.0;
        // Only neighbouring drives are compared, so the first and third may lie further apart than
        // the tolerance; the corrections below are treated likewise.
        if (!(near_within(d1, d2, 0.2) && near_within(d2, d3, 0.2))) return 0.0;
        if (!(near_within(e0, c1, 0.3) && near_within(c1, c2, 0.3))) return 0.0;
        return harmonic_sign(p.last_direction());
    }

    SwingPattern<7> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeDrives);
