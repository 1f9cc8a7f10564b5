// The engine state behind one Revevo object: the current configuration and the
// per-symbol states, ordered by symbol name.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "revevo/error.h"
#include "revevo/feeds.h"
#include "revevo/request_read.h"
#include "revevo/spec.h"
#include "revevo/symbol_state.h"
#include "revevo/vectors.h"

namespace revevo {

struct Engine {
    RevevoSpec spec;
    std::vector<FeedKind> feed_kinds;  // per feature of `spec`
    VectorPlan plan;                   // where each feature's value is read, resolved once
    StateMap states;
    ReadPlan reading;                  // how command texts are read

    explicit Engine(RevevoSpec s)
        : spec(std::move(s)), feed_kinds(feature_feed_kinds(spec.features)), plan(VectorPlan::from_features(spec.features)) {}

    // Installs a validated configuration; every state was built from the old one, so
    // all of them go.
    void set_spec(RevevoSpec s) {
        std::vector<FeedKind> kinds = feature_feed_kinds(s.features);
        VectorPlan p = VectorPlan::from_features(s.features);
        spec = std::move(s);
        feed_kinds = std::move(kinds);
        plan = std::move(p);
        clear_states();
    }
    void clear_states() noexcept { states.clear(); }
};

// One step of one symbol: the feed check first (a refusal creates and steps
// nothing), then the state is found or created and stepped.
std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, const Candle& candle,
                                       const StepFeedsRef& feeds, std::span<const Feature> features);
// The same with the features' feed kinds computed beforehand.
std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, const Candle& candle,
                                       const StepFeedsRef& feeds, std::span<const Feature> features,
                                       std::span<const FeedKind> kinds);
// The same for a list of candles with the same side feeds, all or nothing: an
// empty list looks nothing up, and when memory runs out (std::bad_alloc) the
// symbol is left as it was, or absent when it was.
std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, std::span<const Candle> candles,
                                       const StepFeedsRef& feeds, std::span<const Feature> features,
                                       std::span<const FeedKind> kinds);

}  // namespace revevo
