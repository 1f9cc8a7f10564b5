// The window's extremes are kept by monotonic queues, so a bar costs amortised
// O(1) and not a scan.
#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct BetterVolume {
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    static constexpr Facts facts{
        .computes = "Better volume: a class code for each bar from its volume and range against the `period` - 1 "
                    "bars before it: 4 climax with churn, 3 / -3 climax up / down, 2 churn, 1 lowest volume, 0 "
                    "none.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars compared, the current one included, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };

    static Result<BetterVolume, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        std::size_t older = static_cast<std::size_t>(n > 1 ? n - 1 : 1);
        return BetterVolume{WindowExtremes(older), WindowExtremes(older), WindowExtremes(older), n};
    }

    std::optional<double> step(const CheckedCandle& b) {
        double range = b.high - b.low;
        double range_volume = range * b.volume;
        // The extremes of the older bars, before this one joins them.
        double min_volume = kInf, max_range_volume = -kInf, max_volume_per_range = -kInf;
        if (period > 1 && seen >= period - 1) {
            min_volume = volumes.lowest();
            max_range_volume = range_volumes.highest();
            max_volume_per_range = volumes_per_range.highest();
        }
        if (period > 1) {
            volumes.push(b.volume);
            // A NaN never wins a greatest-of comparison: it stands as -inf.
            range_volumes.push(std::isnan(range_volume) ? -kInf : range_volume);
            volumes_per_range.push(range > 0.0 ? b.volume / range : -kInf);
        }
        if (seen < period) ++seen;
        if (seen < period) return std::nullopt;

        bool churn = range > 0.0 && b.volume / range > max_volume_per_range;
        if (range_volume > max_range_volume) return churn ? 4.0 : (b.close < b.open ? -3.0 : 3.0);
        if (churn) return 2.0;
        return b.volume < min_volume ? 1.0 : 0.0;
    }
    uint64_t warmup() const { return period; }

    WindowExtremes volumes{};
    WindowExtremes range_volumes{};
    WindowExtremes volumes_per_range{};
    uint64_t period = 1;
    uint64_t seen = 0;

    // The bars seen, up to the period, are the ones the windows took (none
    // for a period of 1): an extreme is read only from a window that has one.
    template <class V>
    void zv_fields(V& v) {
        v(volumes, range_volumes, volumes_per_range);
        v.same(period);
        v(seen);
        const uint64_t took = volumes.pushed();
        const bool same_pushes = range_volumes.pushed() == took && volumes_per_range.pushed() == took;
        const bool ok = period > 1 ? std::min(took, period) == seen : took == 0 && seen <= 1;
        v.check(same_pushes && ok, "a bar count unlike the windows");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(BetterVolume);
