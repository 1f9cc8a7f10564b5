/*
 * Compares the direct distance between the newest close and the one `period` bars back with the
 * length of the route between them, then smooths the signed percentage. Each step extends the
 * running path, moves the close window on, and feeds the EMA once that window is full.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct PolarizedFractalEfficiency {
    static constexpr Facts facts{
        .computes = "Polarized fractal efficiency: the straight-line distance over `period` bars against the "
                    "bar-by-bar path, signed by direction, in percent, smoothed by an EMA.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "bars spanned, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "smoothing", "EMA length of the raw efficiency, 1 to MAX_PERIOD"}},
        .first = "at the (period + smoothing)-th close",
    };
    static constexpr bool fused = true;

    static Result<PolarizedFractalEfficiency, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        auto len = static_cast<std::size_t>(a.n(0));
        // Fields are filled by position. The two rings share a type, so swapping them would
        // compile yet mix up their lengths: n + 1 closes enclose n segments.
        return PolarizedFractalEfficiency{Ring<double>(len + 1), Ring<double>(len), EmaState(a.n(1)), a.n(0)};
    }
    // Each ring drops its oldest value as the new one enters; the path is a
    // running sum for the life of the object.
    std::optional<double> step(double c) {
        if (prev_close) {
            double d = c - *prev_close;
            // One bar counts as 1 along the time axis, so a flat bar still adds 1 to the path.
            double seg = std::sqrt(std::fma(d, d, 1.0));
            path = path + seg;
            if (auto old = segments.push(seg)) path = path - *old;
        }
        prev_close = c;
        closes.push(c);
        if (!closes.full()) return std::nullopt;
        double delta = c - closes.front();
        double sign = delta > 0.0 ? 100.0 : (delta < 0.0 ? -100.0 : 0.0);
        double p = static_cast<double>(period);
        // For period 2 and closes 10, 11, 12, straight is sqrt(4 + 4) and path is 2 x sqrt(2), so
        // raw is 100.
        double straight = std::sqrt(std::fma(delta, delta, p * p));
        double raw = straight * sign / path;
        return smoother.push(raw);  // nothing for a non-finite raw value
    }
    uint64_t warmup() const { return period + smoother.warmup(); }

    Ring<double> closes;
    Ring<double> segments;
    EmaState smoother;
    uint64_t period;
    std::optional<double> prev_close = std::nullopt;
    double path = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PolarizedFractalEfficiency);
