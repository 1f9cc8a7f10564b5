/*
 * Passes each bar to AwesomeState, which holds all the running state, and returns its result
 * unchanged. There is no value until the slow average is filled.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/awesome.h"

namespace zorvik::types {

struct AwesomeOscillator {
    static constexpr Facts facts{
        .computes = "Awesome oscillator: a fast minus a slow simple average of the bar midpoint.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "fast", "fast SMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow SMA period, 1 to MAX_PERIOD"}},
        .first = "at bar slow",
    };

    static Result<AwesomeOscillator, IndicatorError> create(const Args& a) {
        // The constructor in the next line reports no error, so the pair of periods has to pass
        // this check beforehand.
        if (auto e = AwesomeState::check(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        return AwesomeOscillator{AwesomeState(a.n(0), a.n(1))};
    }
    std::optional<double> step(const CheckedCandle& bar) { return ao.update(bar); }
    uint64_t warmup() const { return ao.slow(); }

    AwesomeState ao;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AwesomeOscillator);
