/*
 * Keeps the window as two halves, compares their ranges with the range of the whole, and turns the
 * result into the smoothing factor of a recursive average. A ring holds the newer closes and
 * passes each one it drops to the older half's extremes. Both halves must be full before a value
 * is formed.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct Frama {
    static constexpr Facts facts{
        .computes = "Fractal adaptive moving average: the smoothing factor follows the fractal dimension estimated "
                    "from the ranges of the window and its two halves.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, even, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Frama, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t period = a.n(0);
        if (period == 1) return Err<IndicatorError>{invalid_period("FRAMA period must be at least 2")};
        if (period % 2 != 0) return Err<IndicatorError>{invalid_period("FRAMA period must be even")};
        auto half = static_cast<std::size_t>(period / 2);
        return Frama{std::nullopt,        Ring<double>(half),           WindowExtremes(half),
                     WindowExtremes(half), period, static_cast<double>(period), static_cast<double>(period / 2)};
    }
    std::optional<double> step(double x) {
        // The window is split into its older and newer halves; a close
        // leaving the newer half enters the older one.
        if (auto moved = newer.push(x)) older_ext.push(*moved);
        newer_ext.push(x);
        // The older half receives only what the newer one drops, so when it is full the newer one
        // is too.
        if (!older_ext.full()) return std::nullopt;

        double hi1 = older_ext.highest(), lo1 = older_ext.lowest();
        double hi2 = newer_ext.highest(), lo2 = newer_ext.lowest();
        double hi = hi1 > hi2 ? hi1 : hi2;
        double lo = lo1 < lo2 ? lo1 : lo2;
        double whole = (hi - lo) / period_f;
        double first = (hi1 - lo1) / half_f;
        double second = (hi2 - lo2) / half_f;

        // This smallest factor stays when the window or either half is flat, which also keeps zero
        // out of the logarithms.
        double alpha = 0.01;
        if (whole > 0.0 && first > 0.0 && second > 0.0) {
            // With period 4, closes 1, 3, 1, 3 give first and second 1 and whole 0.5, so t is 2
            // and alpha about 0.01. Closes 1, 2, 3, 4 give t about 0.415, and alpha is capped at
            // 1.
            double t = (std::log(first + second) - std::log(whole)) / kLn2;
            alpha = at_most(at_least(std::exp((t - 1.0) * -4.6), 0.01), 1.0);
        }
        // With no earlier value the close stands in, so the average starts at the close.
        double prev = last ? *last : x;
        double v = x * alpha + (1.0 - alpha) * prev;
        if (!std::isfinite(v)) return std::nullopt;
        last = v;
        return v;
    }
    uint64_t warmup() const { return period; }

    std::optional<double> last;
    Ring<double> newer;
    WindowExtremes older_ext;
    WindowExtremes newer_ext;
    uint64_t period;
    double period_f;
    double half_f;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Frama);
