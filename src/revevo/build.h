// The "build" replay: every symbol's whole history checked (in ascending name
// order, first problem wins) and then replayed in parallel from fresh states.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/error.h"
#include "revevo/json.h"
#include "revevo/records.h"
#include "revevo/spec.h"
#include "revevo/symbol_state.h"
#include "zorvik/result.h"

namespace revevo {

// One symbol of the build, in ascending name order.
struct NamedSeries {
    std::string name;
    SymbolSeries series;
};

// Phase 1 for one symbol: list lengths, record checks, feed kinds.
std::optional<RevevoError> check_series(std::string_view name, const SymbolSeries& series,
                                        std::span<const Feature> features);

// Replays one checked series from a fresh state.
zorvik::Result<SymbolState, RevevoError> replay_symbol(const SymbolSeries& series, std::span<const Feature> features);

// Both phases over series sorted by name. The checks run in parallel but the
// error reported is that of the first failing symbol in name order, as if
// they had run one after another. Returns the new state map.
zorvik::Result<StateMap, RevevoError> replay_all(std::span<const NamedSeries> series,
                                                 std::span<const Feature> features);

// The whole command behind "build": reads every member of the "data" object
// (a JSON object) as a symbol's input, then checks and replays them all.
zorvik::Result<StateMap, RevevoError> build_states(const json::Value& data, std::span<const Feature> features);

// Destroys a replaced state map, the symbols' states spread over the pool.
void release_states(StateMap states) noexcept;

}  // namespace revevo
