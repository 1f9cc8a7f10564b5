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
    // then with the sums in registers (RollingMoments::push_full), the
    // deviations of two pushes taken together, two to a vector (the same
    // operations lane by lane: the division and the square root are the
    // slowest a step takes, and a vector's cost no more than one's), in the
    // loop of the pushes, whose chain of sums they overlap.
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return m.full(); }, [&](std::size_t i) { return step(closes[i]); },
            [&](std::size_t i) {
                const std::size_t last = n - i - 1;
                const double n_f = static_cast<double>(period);
                double sum0 = 0.0, sum_sq0 = 0.0;
                bool flat0 = false;
                m.push_full(closes + i, n - i, [&](std::size_t j, double, double sum, double sum_sq, bool flat) {
                    if ((j & 1) == 0) {
                        // The first of a pair waits for the second, unless
                        // it is the last.
                        sum0 = sum, sum_sq0 = sum_sq, flat0 = flat;
                        if (j == last) {
                            const double m1 = sum / n_f, var = sum_sq / n_f - m1 * m1;
                            each(i + j, std::optional<double>(flat ? 0.0 : std::sqrt(var > 0.0 ? var : 0.0)));
                        }
                        return;
                    }
                    const Lanes nl = both<Lanes>(n_f);
                    const Lanes m1 = lanes<Lanes>(sum0, sum) / nl;
                    const Lanes var = lanes<Lanes>(sum_sq0, sum_sq) / nl - m1 * m1;
                    const Lanes dev = lane_sqrt(keep_where(var, var > both<Lanes>(0.0)));
                    each(i + j - 1, std::optional<double>(flat0 ? 0.0 : dev[0]));
                    each(i + j, std::optional<double>(flat ? 0.0 : dev[1]));
                });
            });
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StdDev);
