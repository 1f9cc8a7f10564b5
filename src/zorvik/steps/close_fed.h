// Adapter for indicator types whose whole state is one close-fed step that
// refuses non-finite input itself (SmaState, EmaState, ZlemaState, ...).
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "zorvik/factory.h"
#include "zorvik/indicator.h"

namespace zorvik {

template <class State>
class CloseFedIndicator final : public StreamingIndicator {
public:
    CloseFedIndicator(State state, std::size_t warmup) : state_(std::move(state)), warmup_(warmup) {}

    std::optional<double> update(const StepInput& in) override { return state_.update(in.candle->close); }
    std::size_t warmup_period() const override { return warmup_; }

private:
    State state_;
    std::size_t warmup_;
};

// Builder of a close-fed type whose one parameter is the period handed to
// State::create; the warm-up is State::warmup() of the built state.
template <class State>
BuildResult build_close_fed(const Params& p) {
    ZV_TRY(uint64_t n, p.positive_int(0));
    ZV_TRY(State state, p.adapt(State::create(n)));
    std::size_t warmup = static_cast<std::size_t>(state.warmup());
    return make_indicator<CloseFedIndicator<State>>(std::move(state), warmup);
}

}  // namespace zorvik
