#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"
#include "zorvik/steps/rolling_moments.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct VolatilityCone {
    static constexpr Facts facts{
        .computes = "Volatility cone: where the current rolling volatility of log returns stands among its last "
                    "`lookback` values (minimum, median, maximum, percentile rank).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "vol_window", "log returns per rolling volatility, at least 2"},
                   {ParamKind::Int, "lookback",
                    "rolling volatilities compared, at least 2; vol_window + lookback below 2^64 (no MAX_PERIOD "
                    "bound: the windows grow with the data)"}},
        .outputs = {"current", "min", "median", "max", "percentile"},
        .first = "at bar vol_window + lookback",
    };

    // Neither window has a fixed upper bound (both grow with the data); only
    // a warm-up beyond the integer range is refused.
    static Result<VolatilityCone, IndicatorError> create(const Args& a) {
        uint64_t w = a.n(0), l = a.n(1);
        if (w == 0 || l == 0) return Err<IndicatorError>{zero_period()};
        if (w < 2 || l < 2)
            return Err<IndicatorError>{invalid_period("volatility cone window and lookback must both be >= 2")};
        if (w > UINT64_MAX - l) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return VolatilityCone{RollingMoments(static_cast<std::size_t>(w)), SortedWindow(static_cast<std::size_t>(l)),
                              w + l};
    }

    // Any close is taken (no positivity rule); a return that is not finite
    // (a zero close) stays out of the windows and gives no value.
    std::optional<double> step(const CheckedCandle& bar, Outs<5>& out) {
        auto r = log_returns.take(bar.close);
        if (!r) return std::nullopt;
        returns.push(*r);
        if (!returns.full()) return std::nullopt;
        double rv = returns.sample_stddev();
        vols.push(rv);
        if (!vols.full()) return std::nullopt;
        auto sorted = vols.sorted();
        // Volatilities are +0.0 or above: "at most rv" is an upper bound in
        // the sorted copy.
        auto at_most = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), rv) - sorted.begin());
        out.set<0>(rv);
        out.set<1>(sorted.front());
        out.set<2>(vols.median());
        out.set<3>(sorted.back());
        out.set<4>(at_most / static_cast<double>(sorted.size()) * 100.0);
        return rv;
    }
    uint64_t warmup() const { return first; }

    RollingMoments returns;
    SortedWindow vols;
    uint64_t first;
    LogReturns log_returns{false};
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolatilityCone);
