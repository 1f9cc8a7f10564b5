/*
 * Places the close in its rolling range, smooths that position in v, and maps it through half the
 * log of (1 + v) / (1 - v), adding half of the previous output. Both v and last feed back into the
 * next step, so the result depends on closes older than the window.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/range_position.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct FisherTransform {
    static constexpr Facts facts{
        .computes = "The Fisher transform of the close's smoothed position in its rolling range.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the range, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };
    static constexpr bool fused = true;

    static Result<FisherTransform, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return FisherTransform{WindowExtremes(static_cast<std::size_t>(a.n(0))), std::nullopt, a.n(0)};
    }
    std::optional<double> step(double x) {
        range.push(x);
        // While the range fills, v and last stay untouched.
        if (!range.full()) return std::nullopt;
        double r = range_position(x, range.lowest(), range.highest());
        v = std::fma(r, 0.33, v * 0.67);
        // Keeps the log's argument positive and finite: at v = 0.999 it is 1999, and half its log
        // is about 3.8.
        v = at_most(at_least(v, -0.999), 0.999);
        double h = last ? *last * 0.5 : 0.0;
        double fisher = std::fma(std::log((v + 1.0) / (1.0 - v)), 0.5, h);
        last = fisher;
        return fisher;
    }
    uint64_t warmup() const { return period; }

    // create fills the fields in this order; v keeps its default.
    WindowExtremes range;
    std::optional<double> last;
    uint64_t period;
    double v = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FisherTransform);
