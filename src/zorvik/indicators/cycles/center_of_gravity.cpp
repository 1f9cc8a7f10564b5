#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/windows/flat_window.h"

namespace zorvik::types {

struct CenterOfGravity {
    static constexpr Facts facts{
        .computes = "The balance point of the close window, weights rising from the newest value to the oldest.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<CenterOfGravity, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return CenterOfGravity{FlatWindow(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    // The weighted sum is taken over the whole window on every step, newest
    // first, so every value is exact for its window and no drift builds up.
    // A window of one value balances at its middle: 0.0, whatever the
    // rounding of the two sums.
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        if (window.flat()) return 0.0;
        double num = 0.0;
        double den = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            double v = window.from_back(i);
            num += static_cast<double>(i + 1) * v;
            den += v;
        }
        if (std::fabs(den) <= kEps) return 0.0;
        double value = (static_cast<double>(period) + 1.0) * 0.5 - num / den;
        // Only sums beyond the range of a double get here.
        if (!std::isfinite(value)) return std::nullopt;
        return value;
    }
    uint64_t warmup() const { return period; }

    FlatWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CenterOfGravity);
