/*
 * Computes an RSI over a number of recent changes that it picks anew at each step. The standard
 * deviation of the last 5 closes is compared with its own 10-value average: lively prices shorten
 * the span, quiet ones lengthen it. All windows are fed before the readiness test, and the 30
 * stored changes are the last to fill, whatever the base period.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik::types {

struct DynamicMomentumIndex {
    static constexpr Facts facts{
        .computes = "Dynamic momentum index: an RSI over a number of recent changes (5 to 30) that shrinks as the "
                    "5-close standard deviation rises above its 10-step average.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "base number of changes, 1 to MAX_PERIOD"}},
        .first = "at the 31st close",
    };

    static Result<DynamicMomentumIndex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        DynamicMomentumIndex t;
        t.base = static_cast<double>(a.n(0));
        return t;
    }
    std::optional<double> step(double close) {
        sd_window.push(close);
        if (sd_window.full()) {
            stddev = std::sqrt(sd_window.variance());
            // The average first exists at close 14, well before the 30 changes are in.
            if (auto avg = stddev_sma.update(*stddev)) stddev_avg = avg;
        }
        if (prev) changes.push(close - *prev);
        prev = close;
        if (!stddev || !stddev_avg || !changes.full()) return std::nullopt;
        // The full 30 changes are used when either deviation is zero, as the ratio below would
        // then be meaningless.
        std::size_t used = kChanges;
        if (*stddev > 0.0 && *stddev_avg > 0.0) {
            // Base 14 with a deviation of 2 against an average of 1 gives 14 / 2 = 7 changes.
            double v = base / (*stddev / *stddev_avg);
            // Truncated to a whole count, saturating; at least 5, at most 30.
            uint64_t whole = v < 18446744073709551616.0 ? static_cast<uint64_t>(v) : UINT64_MAX;
            if (whole < 6) whole = 5;
            used = whole <= kChanges ? static_cast<std::size_t>(whole) : kChanges;
        }
        double up = 0.0;
        double down = 0.0;
        // Sums the newest changes at the end of the ring: 7 used means indices 23 to 29.
        for (std::size_t i = kChanges - used; i < kChanges; ++i) {
            double c = changes[i];
            if (c > 0.0) up += c;
            else if (c < 0.0) down += -c;
        }
        // No rise and no fall in the span gives the neutral 50 instead of 0 / 0.
        last = up + down == 0.0 ? 50.0 : (up / (up + down)) * 100.0;
        return last;
    }
    // 30 changes need 31 closes, and this does not depend on the period passed to create.
    uint64_t warmup() const { return kChanges + 1; }

    static constexpr std::size_t kChanges = 30;

    std::optional<double> stddev;
    ShiftedMoments sd_window{5};
    std::optional<double> prev;
    std::optional<double> stddev_avg;
    std::optional<double> last;
    Ring<double> changes{kChanges};
    SmaState stddev_sma{10};
    double base = 1.0;

    // The base period sets how many changes a step sums.
    template <class V>
    void zv_fields(V& v) {
        v(stddev, sd_window, prev, stddev_avg, last, changes, stddev_sma);
        v.same(base);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(DynamicMomentumIndex);
