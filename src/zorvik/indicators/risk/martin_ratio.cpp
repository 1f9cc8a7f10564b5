/*
 * Once the window is full, a single walk over it yields both the mean return and, through the
 * callback, the summed squares of the percent drawdowns. The mean is then divided by the root of
 * their average.
 */
#include <cmath>
#include <cstdint>

#include "zorvik/indicators/risk/drawdown_walks.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct MartinRatio {
    static constexpr Facts facts{
        .computes = "Martin ratio: the mean return over the ulcer index (percent drawdowns) of the curve compounded "
                    "from the window's returns.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<MartinRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "martin ratio needs period >= 2")) return Err<IndicatorError>{*e};
        return MartinRatio{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double peak = 1.0, sq = 0.0;
        const double m = walk_returns(window, [&](double e) {
            if (e > peak) peak = e;
            // Drawdowns are in percent while the mean stays a fraction, which sets the scale of
            // the result. Returns -0.1 and 0.05 give drawdowns 10 and 5.5, q = 65.125 and a ratio
            // of about -0.0031.
            const double dd = (peak - e) * 100.0 / peak;
            sq += dd * dd;
        });
        const double q = sq / static_cast<double>(window.size());
        return q > 0.0 ? m / std::sqrt(q) : 0.0;
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MartinRatio);
