/*
 * Feeds each return into three windows of equal length: the return itself, the size of its loss,
 * and a 0 or 1 marking a loss. When they are full, step divides the mean return by the mean loss.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct Expectancy {
    static constexpr Facts facts{
        .computes = "Expectancy: the mean return of the window in units of its average loss.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Expectancy, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return Expectancy{CountedSum(n), CountedSum(n), CountedSum(n), a.n(0)};
    }
    std::optional<double> step(double r) {
        sum.push(r);
        // Non-losses are pushed as 0 so that the three windows stay in step, which lets one full()
        // test serve for all.
        loss_sum.push(r < 0.0 ? -r : 0.0);
        loss_count.push(r < 0.0 ? 1.0 : 0.0);
        if (!sum.full()) return std::nullopt;
        const double losses = loss_count.sum();  // an exact count
        if (losses == 0.0) return 0.0;
        // Returns 0.02, -0.01, 0.03 and -0.03 give 0.0025 / 0.02 = 0.125.
        return (sum.sum() / static_cast<double>(period)) / (loss_sum.sum() / losses);
    }
    uint64_t warmup() const { return period; }

    CountedSum sum;
    CountedSum loss_sum;
    CountedSum loss_count;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Expectancy);
