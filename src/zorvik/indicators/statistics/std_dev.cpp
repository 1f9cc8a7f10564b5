#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/lanes.h"
#include "zorvik/steps/block_steps.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct StdDev {
    static constexpr Facts facts{
        .computes = "Rolling population standard deviation of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<StdDev, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return StdDev{RollingMoments(static_cast<std::size_t>(a.n(0)), false), a.n(0)};
    }
    std::optional<double> step(double close) {
        m.push(close);
        if (!m.full()) return std::nullopt;
        return std::sqrt(m.variance());
    }
    // The steps of a block of closes: one at a time while the window fills,
    // then in chunks, pushed with the sums in registers and each push's sums
    // kept, then the deviations of the chunk's steps two to a vector (the
    // same operations lane by lane: the division and the square root are the
    // slowest a step takes, and a vector's cost no more than one's).
    static constexpr std::size_t kChunk = 64;
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return m.full(); }, [&](std::size_t i) { return step(closes[i]); },
            [&](std::size_t i) {
                double sums[kChunk], sums_sq[kChunk], devs[kChunk];
                bool flats[kChunk];
                const double n_f = static_cast<double>(period);
                for (std::size_t c0 = i; c0 < n; c0 += kChunk) {
                    const std::size_t c = std::min(kChunk, n - c0);
                    m.push_full(closes + c0, c, [&](std::size_t j, double, double sum, double sum_sq, bool flat) {
                        sums[j] = sum;
                        sums_sq[j] = sum_sq;
                        flats[j] = flat;
                    });
                    std::size_t j = 0;
                    for (; j + 2 <= c; j += 2) {
                        const Lanes nl = both<Lanes>(n_f);
                        const Lanes m1 = lanes<Lanes>(sums[j], sums[j + 1]) / nl;
                        const Lanes var = lanes<Lanes>(sums_sq[j], sums_sq[j + 1]) / nl - m1 * m1;
                        const Lanes dev = lane_sqrt(keep_where(var, var > both<Lanes>(0.0)));
                        devs[j] = dev[0];
                        devs[j + 1] = dev[1];
                    }
                    if (j < c) {
                        const double m1 = sums[j] / n_f, var = sums_sq[j] / n_f - m1 * m1;
                        devs[j] = std::sqrt(var > 0.0 ? var : 0.0);
                    }
                    for (j = 0; j < c; ++j) each(c0 + j, std::optional<double>(flats[j] ? 0.0 : devs[j]));
                }
            });
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StdDev);
