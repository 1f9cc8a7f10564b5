// Which side feed each indicator type reads, and the check that a step (or a
// replayed series) carries every feed the configured features need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/spec.h"

namespace revevo {

enum class FeedKind : uint8_t {
    SingleSeries = 0,
    Reference = 1,
    Derivs = 2,
    Books = 3,
    Trades = 4,
    TradesAndBooks = 5,
    Sections = 6,
    Unknown = 255,
};

// The feed a type reads, from its declared facts: the type of exactly this
// name (an alias, like any unknown name, is Unknown).
FeedKind feed_kind_for_indicator(std::string_view name);

// The word that names a kind in the MissingFeed error ("" for the kinds that
// are never missing).
const char* feed_word(FeedKind kind);

// Which side feeds one step carries.
struct FeedPresence {
    bool reference = false;
    bool deriv = false;
    bool orderbook = false;
    bool trades = false;
    bool cross_section = false;
};

bool feed_met(FeedKind kind, const FeedPresence& present);

struct MissingFeed {
    std::string indicator;  // the feature's type name as configured
    const char* word;       // "reference", "derivs", ...
};

// The first indicator feature, in configured order, whose feed is absent.
std::optional<MissingFeed> missing_feed_for_features(std::span<const Feature> features,
                                                     const FeedPresence& present);

// The feed kind of every feature, in configured order (price features read only the
// candle). Computed once per configuration so a step does not look names up.
std::vector<FeedKind> feature_feed_kinds(std::span<const Feature> features);

// The same check over kinds computed by feature_feed_kinds for `features`.
std::optional<MissingFeed> missing_feed_for_kinds(std::span<const Feature> features,
                                                  std::span<const FeedKind> kinds,
                                                  const FeedPresence& present);

}  // namespace revevo
