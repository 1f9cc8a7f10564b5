/*
 * Keeps the window's returns in sorted order, interpolates the quantile at 1 - confidence between
 * its two neighbours, and flips the sign so that a loss comes out positive.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct ValueAtRisk {
    static constexpr Facts facts{
        .computes = "Value at risk: the loss at the (1 - confidence) quantile of the window's returns, reported as "
                    "a positive number (0 when that quantile is a gain).",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "confidence", "confidence level, strictly between 0 and 1"}},
        .first = "at the period-th close",
    };

    static Result<ValueAtRisk, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "value-at-risk needs period >= 2")) return Err<IndicatorError>{*e};
        // Written as a negated range test so that a NaN confidence is refused too.
        if (!(a.f(1) > 0.0 && a.f(1) < 1.0))
            return Err<IndicatorError>{invalid_period("confidence must lie strictly between 0 and 1")};
        return ValueAtRisk{SortedWindow(static_cast<std::size_t>(a.n(0))), a.f(1)};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const auto s = returns.sorted();
        const double pos = quantile_position(1.0 - confidence, s.size());
        const double lo_f = std::floor(pos), hi_f = std::ceil(pos);
        const auto lo = static_cast<std::size_t>(lo_f), hi = static_cast<std::size_t>(hi_f);
        // A whole position reads one element directly. Otherwise the fraction weighs the
        // neighbours: position 1.25 between -0.03 and -0.01 gives -0.03 + 0.25 * 0.02 = -0.025.
        const double q = lo == hi ? s[lo] : s[lo] + (pos - lo_f) * (s[hi] - s[lo]);
        // A quantile of -0.025 is reported as 0.025; zero or a gain gives plain 0.0, never -0.0.
        return -q > 0.0 ? -q : 0.0;
    }
    uint64_t warmup() const { return returns.length(); }

    SortedWindow returns;
    double confidence;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ValueAtRisk);
