/*
 * Turns each bar after the first into a flow, its volume times the close's change, and pushes it
 * into a window whose sum is the value. The first bar only sets the close to compare with.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct Tsv {
    static constexpr Facts facts{
        .computes = "Time segmented volume: the total over the last `period` bars of volume times the change of the "
                    "close. A window of zero flows totals exactly 0.0.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "flows summed, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<Tsv, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Tsv{std::nullopt, CountedSum(a.n(0)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_close) {
            prev_close = b.close;
            return std::nullopt;
        }
        double flow = b.volume * (b.close - *prev_close);
        prev_close = b.close;
        window.push(flow);
        if (!window.full()) return std::nullopt;
        return window.sum();
    }
    // One bar goes to prev_close before any flow exists: with period 3 the flows come at bars 2, 3
    // and 4, so bar 4 gives the first sum.
    uint64_t warmup() const { return period + 1; }

    std::optional<double> prev_close{};
    CountedSum window{};
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Tsv);
