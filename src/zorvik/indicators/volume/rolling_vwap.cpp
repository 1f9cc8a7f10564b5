// A full window that holds no volume yields nothing, also when the running
// volume sum has kept a rounding residue of volumes that left it.
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_bar.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct RollingVwap {
    static constexpr Facts facts{
        .computes = "Volume-weighted average of the typical price over the last `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar, when the window holds volume",
    };

    static Result<RollingVwap, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return RollingVwap{RollingSum(n, n), CountedSum(n, 0.0, n), n};
    }
    std::optional<double> step(const CheckedCandle& b) {
        pv_sum.push(b.volume * typical_price(b));
        volume_sum.push(b.volume);
        if (!volume_sum.full() || volume_sum.sum() == 0.0) return std::nullopt;
        return pv_sum.sum() / volume_sum.sum();
    }
    uint64_t warmup() const { return period; }

    RollingSum pv_sum{};
    CountedSum volume_sum{};
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingVwap);
