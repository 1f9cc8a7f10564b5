/*
 * Turns each bar into an awesome oscillator value and subtracts the simple average of the latest
 * such values. The average is fed only once the oscillator itself has a value, so the two warm-ups
 * run one after the other.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/awesome.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct AcceleratorOscillator {
    static constexpr Facts facts{
        .computes = "Accelerator oscillator: the awesome oscillator minus its simple average.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "fast", "fast SMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow SMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "SMA period over the oscillator, 1 to MAX_PERIOD"}},
        .first = "at bar slow + signal - 1",
    };

    static Result<AcceleratorOscillator, IndicatorError> create(const Args& a) {
        // The AwesomeState constructor is called directly below, so its two periods are checked
        // here first.
        if (auto e = AwesomeState::check(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        ZV_TRY(SmaState signal, SmaState::create(a.n(2)));
        return AcceleratorOscillator{AwesomeState(a.n(0), a.n(1)), signal};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto v = ao.update(bar);
        if (!v) return std::nullopt;
        auto s = signal.update(*v);
        if (!s) return std::nullopt;
        return *v - *s;
    }
    // The oscillator's first value already counts toward the signal average, hence the minus one:
    // slow 34 and signal 5 give 38.
    uint64_t warmup() const { return ao.slow() + signal.period() - 1; }

    AwesomeState ao;
    SmaState signal;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AcceleratorOscillator);
