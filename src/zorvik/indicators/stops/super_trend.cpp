/*
 * Builds an upper and a lower band around each bar's midpoint and publishes the one on the trend's
 * side. Each bar goes through the average true range first, then the bands are updated against the
 * previous close, and only then does the current close choose the direction. That order matters,
 * since the flip test uses the bands as just updated.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ratchet_stop.h"
#include "zorvik/steps/atr_distance.h"

namespace zorvik::types {

struct SuperTrend {
    static constexpr Facts facts{
        .computes = "SuperTrend: bands a multiple of the average true range around the bar's midpoint that only "
                    "tighten while the trend holds; the value is the band on the trend's side.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "band distance in average true ranges, > 0"}},
        .outputs = {"value", "direction"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<SuperTrend, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrDistance d, AtrDistance::create(a.n(0), a.f(1)));
        return SuperTrend{d};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto offset = atr.update(b);
        if (!offset) return std::nullopt;
        double mid = overflow_safe_midpoint(b.high, b.low);
        double basic_upper = mid + *offset;
        double basic_lower = mid - *offset;
        // The first bands are taken as they are, because the zeros in upper and lower are not real
        // levels; the direction starts long.
        if (!has_bands) {
            upper = basic_upper;
            lower = basic_lower;
            direction = 1.0;
        } else {
            // With upper at 110 and a previous close of 108, a new basic band of 112 is ignored.
            // Had the previous close been 111, the old band would already be broken and 112 would
            // replace it.
            if (basic_upper < upper || band_close > upper) upper = basic_upper;
            if (basic_lower > lower || band_close < lower) lower = basic_lower;
            if (direction < 0.0) {
                direction = b.close > upper ? 1.0 : -1.0;
            } else {
                direction = b.close < lower ? -1.0 : 1.0;
            }
        }
        // Stored after the band updates, which need the close of the bar before.
        band_close = b.close;
        has_bands = true;
        double value = direction > 0.0 ? lower : upper;
        return publish_stop(out, value, direction);
    }
    uint64_t warmup() const { return atr.period(); }

    AtrDistance atr;
    bool has_bands = false;
    double upper = 0.0;
    double lower = 0.0;
    double band_close = 0.0;
    double direction = 1.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SuperTrend);
