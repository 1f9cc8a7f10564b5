// A window whose volumes are all zero yields 0.0 even when the running volume
// sum keeps a residue of volumes that left it.
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_bar.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct ChaikinMoneyFlow {
    static constexpr Facts facts{
        .computes = "Chaikin money flow: money-flow volume over volume, both summed over the last `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };

    static Result<ChaikinMoneyFlow, IndicatorError> create(const Args& a) {
        // Refuses a bad period before the two windows are sized by it.
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return ChaikinMoneyFlow{CountedSum(n), CountedSum(n), n};
    }
    std::optional<double> step(const CheckedCandle& b) {
        // Both windows take one push per bar, so they fill together and testing one of them for
        // full covers both.
        mfv_window.push(b.volume * close_location_value(b));
        volume_window.push(b.volume);
        if (!volume_window.full()) return std::nullopt;
        double volume = volume_window.sum();
        // Without volume the quotient would be 0/0, a NaN. Otherwise, volumes 100 and 300 with
        // location values 0.5 and -0.5 give (50 - 150) / 400 = -0.25.
        if (volume == 0.0) return 0.0;
        return mfv_window.sum() / volume;
    }
    uint64_t warmup() const { return period; }

    CountedSum mfv_window{};
    CountedSum volume_window{};
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ChaikinMoneyFlow);
