// Advancing a small recursive state only when its step gives a finite value.
#pragma once

#include <cmath>
#include <optional>

namespace zorvik {

// Runs `step` (State& -> double) on a copy of `state`; keeps the copy and
// returns the value when it is finite, otherwise leaves `state` as it was and
// returns nothing. A recursion that stored an infinity or NaN would yield
// nothing but NaN from then on; refusing the step keeps it usable.
template <class State, class Step>
std::optional<double> commit_if_finite(State& state, Step&& step) {
    State next = state;
    double value = step(next);
    if (!std::isfinite(value)) return std::nullopt;
    state = next;
    return value;
}

}  // namespace zorvik
