// Typed readers of the market-data records out of a parsed command value.
// Errors are the bare messages (the caller prefixes "parse: "); they carry no
// position.
#pragma once

#include <string>
#include <vector>

#include "revevo/json.h"
#include "revevo/records.h"
#include "zorvik/result.h"

namespace revevo {

// A Candle from an object or a 5/6-element array.
zorvik::Result<Candle, std::string> read_candle(const json::Value& v);

// The "candles" argument: an array of candles; anything else is
// "invalid type: {}, expected a sequence".
zorvik::Result<std::vector<Candle>, std::string> read_candles(const json::Value& v);

// The "feeds" argument when present and not null (the caller treats a missing
// member and null alike as "no side feeds"): an object, or an array of up to
// five members in the order reference, deriv, orderbook, trades,
// cross_section. Records are read only; their value checks are the caller's.
zorvik::Result<StepFeeds, std::string> read_step_feeds(const json::Value& v);

// One member of "data": a bare candle list, else a full series; else
// "data did not match any variant of untagged enum SymbolInput".
zorvik::Result<SymbolInput, std::string> read_symbol_input(const json::Value& v);

}  // namespace revevo
