/*
 * Places the newest roofing-filtered close within the range of recent filtered values, then
 * averages that reading with the one before. Data runs from roof to range to prev_raw, and a step
 * that stops early leaves the later stages unchanged.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/range_position.h"
#include "zorvik/steps/roofing.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct EhlersStochastic {
    static constexpr Facts facts{
        .computes = "A stochastic of the roofing-filtered close, smoothed over its last two readings.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "filtered values in the range, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<EhlersStochastic, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // The roofing stage is fixed: smoother period 10 under a 48-bar high-pass.
        ZV_TRY(RoofingStep roof, RoofingStep::create(10, 48));
        return EhlersStochastic{roof, WindowExtremes(static_cast<std::size_t>(a.n(0))), a.n(0), std::nullopt};
    }
    std::optional<double> step(double x) {
        auto f = roof.step(x);
        if (!f) return std::nullopt;
        range.push(*f);
        if (!range.full()) return std::nullopt;
        // The newest value was pushed first, so the range already includes it.
        double s = range_position(*f, range.lowest(), range.highest());
        // The raw reading is stored, not the average, so smoothing never reaches back further than
        // two: raw 20, 60, 40 give 20, 40, 50.
        double value = prev_raw ? overflow_safe_midpoint(s, *prev_raw) : s;
        prev_raw = s;
        return value;
    }
    uint64_t warmup() const { return period; }

    RoofingStep roof;
    WindowExtremes range;
    uint64_t period;
    std::optional<double> prev_raw;
};

}  // namespace zorvik::types

ZORVIK_TYPE(EhlersStochastic);
