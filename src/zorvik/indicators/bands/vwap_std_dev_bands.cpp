/*
 * Keeps volume-weighted running sums from the first bar onwards, with no window, and derives the
 * average price and its deviation from them on each step. The sums hold distances from the first
 * typical price, not prices, which keeps the squares small and limits the digits lost in the
 * variance.
 */
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct VwapStdDevBands {
    static constexpr Facts facts{
        .computes = "VWAP standard-deviation bands: the cumulative volume-weighted average of the typical price, "
                    "plus and minus a multiple of the volume-weighted standard deviation, both kept about the first "
                    "typical price.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Float, "multiplier", "band width in volume-weighted standard deviations, > 0"}},
        .outputs = {"upper", "middle", "lower", "stddev"},
        .first = "at the first valid bar with positive volume",
    };

    static Result<VwapStdDevBands, IndicatorError> create(const Args& a) {
        if (!(a.f(0) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        // The values follow the order in which the fields are declared.
        return VwapStdDevBands{a.f(0), std::nullopt, 0.0, 0.0, 0.0};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<4>& out) {
        double tp = ((b.high + b.low) + b.close) / 3.0;
        if (!anchor) anchor = tp;
        double d = tp - *anchor;
        s1 = s1 + b.volume * d;
        s2 = b.volume * (d * d) + s2;
        v = b.volume + v;
        // Leading bars without volume give no value, though the first of them still sets the
        // anchor.
        if (v == 0.0) return std::nullopt;
        double m = s1 / v;
        double vwap = *anchor + m;
        // Typical prices 100 and 104 with volumes 1 and 3 give s1 = 12, s2 = 48 and v = 4, so m is
        // 3, vwap 103 and variance 12 - 9 = 3.
        double variance = s2 / v - m * m;
        // Rounding can push the difference just below zero, where the root would be NaN; negative
        // zero is also made positive, since its root keeps the sign.
        if (variance < 0.0 || (variance == 0.0 && std::signbit(variance))) variance = 0.0;
        double stddev = std::sqrt(variance);
        double width = stddev * multiplier;
        out.set<0>(vwap + width);
        out.set<1>(vwap);
        out.set<2>(vwap - width);
        out.set<3>(stddev);
        return vwap + width;
    }

    double multiplier;
    std::optional<double> anchor = std::nullopt;
    double s1 = 0.0;
    double s2 = 0.0;
    double v = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(VwapStdDevBands);
