#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_bar.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct Mfi {
    static constexpr Facts facts{
        .computes = "Money flow index: the share of the typical-price-times-volume flow over the last `period` bars "
                    "that came on rising typical prices, from 0 to 100.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "flows in the window, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<Mfi, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return Mfi{std::nullopt, RollingSum(n, n), RollingSum(n, n), n};
    }
    // A window without a rising (or without a falling) typical price has an
    // exact zero flow sum on that side, not the residue of the flows that left.
    std::optional<double> step(const CheckedCandle& b) {
        double typical = typical_price(b);
        if (!prev_typical) {
            prev_typical = typical;
            return std::nullopt;
        }
        double raw = typical * b.volume;
        pos_flows.push(typical > *prev_typical ? raw : 0.0);
        neg_flows.push(typical < *prev_typical ? raw : 0.0);
        prev_typical = typical;
        if (!pos_flows.full()) return std::nullopt;
        double pos = pos_flows.sum_or_exact_zero(), neg = neg_flows.sum_or_exact_zero();
        if (neg == 0.0) return pos == 0.0 ? 50.0 : 100.0;
        return 100.0 - 100.0 / (1.0 + pos / neg);
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<double> prev_typical{};
    RollingSum pos_flows{};  // both re-summed exactly every `period` flows
    RollingSum neg_flows{};
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Mfi);
