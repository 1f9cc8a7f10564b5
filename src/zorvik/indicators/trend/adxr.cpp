/*
 * Keeps the last `period` ADX values in a ring and returns the midpoint of the newest and the
 * oldest.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/directional.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Adxr {
    static constexpr Facts facts{
        .computes = "Average directional movement rating: midpoint of the current ADX and the ADX of n - 1 valid "
                    "bars earlier.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "Wilder smoothing period and ADX lag, 1 to MAX_PERIOD"}},
        .first = "at bar 3 * period - 1",
    };

    static Result<Adxr, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Adxr{AdxCore(a.n(0)), Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto v = core.update(bar);
        if (!v) return std::nullopt;
        // The current ADX is pushed first, so the front of the full ring is period - 1 values
        // back; with period 1 it is the current value itself.
        history.push(v->adx);
        if (!history.full()) return std::nullopt;
        return overflow_safe_midpoint(v->adx, history.front());
    }
    // With period 14 the ADX starts at bar 28 and the ring fills 13 bars later, at bar 41.
    uint64_t warmup() const { return 3 * period - 1; }

    AdxCore core;
    Ring<double> history;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Adxr);
