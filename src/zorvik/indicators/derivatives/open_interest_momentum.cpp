/*
 * Reports, in percent, how far open interest has moved from its value `period` derivatives ticks
 * earlier. The ring works as a delay line: each push hands back the value it displaces, so there
 * is no output until it has filled.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct OpenInterestMomentum {
    static constexpr Facts facts{
        .computes = "Open-interest momentum: the percent change of open interest over `period` ticks (0 when the "
                    "older value is not positive).",
        .reads = Reads::Deriv,
        .params = {{ParamKind::Int, "period", "ticks back, 1 to MAX_PERIOD"}},
        .first = "at tick period + 1",
    };

    static Result<OpenInterestMomentum, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return OpenInterestMomentum{Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        // A step without derivatives data leaves the window untouched, so `period` counts
        // derivatives ticks, not steps.
        if (!in.deriv) return std::nullopt;
        const double oi = in.deriv->open_interest;
        const auto old = window.push(oi);  // the value `period` ticks back, once there is one
        if (!old) return std::nullopt;
        // A move from 200 to 250 gives 50 * 100 / 200 = 25.
        return *old > 0.0 ? (oi - *old) * 100.0 / *old : 0.0;
    }
    uint64_t warmup() const { return period + 1; }

    Ring<double> window;  // the last `period` ticks before the current one
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OpenInterestMomentum);
