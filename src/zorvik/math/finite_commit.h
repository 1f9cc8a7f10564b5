// Advancing a small recursive state only when its step gives a finite value.
#pragma once

#include <cmath>
#include <optional>
#include <utility>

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

// As commit_if_finite, for a recursion that cannot recover on its own: a
// state that would hold only what a non-finite value left behind could stay
// refused for good. Only closes near the overflow limit get a recursion here;
// its memory then holds nothing usable, so it restarts (State::restart keeps
// the coefficients and forgets the past) and takes the next close as its
// first.
template <class State, class Step>
std::optional<double> step_or_restart(State& state, Step&& step) {
    std::optional<double> value = commit_if_finite(state, std::forward<Step>(step));
    if (!value) state.restart();
    return value;
}

}  // namespace zorvik
