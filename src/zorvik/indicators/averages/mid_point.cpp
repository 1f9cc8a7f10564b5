#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/block_steps.h"
#include "zorvik/windows/block_extremes.h"

namespace zorvik::types {

struct MidPoint {
    static constexpr Facts facts{
        .computes = "Midpoint of the highest and lowest of the last `period` closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<MidPoint, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return MidPoint{BlockExtremes(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double close) {
        extremes.push(close);
        if (!extremes.full()) return std::nullopt;
        return overflow_safe_midpoint(extremes.highest(), extremes.lowest());
    }
    // The steps of a block of closes: one at a time through the first block
    // of the window, then a window of up to BlockExtremes::kScanMax closes a
    // chunk at a time, its extremes scanned with no branch on the data
    // (push_scanned), and a longer one with the extremes in registers.
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return extremes.settled(); }, [&](std::size_t i) { return step(closes[i]); },
            [&](std::size_t i) {
                if (extremes.scans()) {
                    constexpr std::size_t kChunk = BlockExtremes::kScanChunk;
                    double hi[kChunk], lo[kChunk];
                    for (; i < n; i += kChunk) {
                        const std::size_t m = std::min(n - i, kChunk);
                        extremes.push_scanned(closes + i, m, hi, lo);
                        for (std::size_t j = 0; j < m; ++j)
                            each(i + j, std::optional<double>(overflow_safe_midpoint(hi[j], lo[j])));
                    }
                    return;
                }
                extremes.push_run(closes + i, n - i, [&](std::size_t j, double hi, double lo) {
                    each(i + j, std::optional<double>(overflow_safe_midpoint(hi, lo)));
                });
            });
    }
    uint64_t warmup() const { return period; }

    BlockExtremes extremes;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MidPoint);
