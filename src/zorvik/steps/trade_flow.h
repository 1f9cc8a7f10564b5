// Per-trade processing of a step's trades: each trade in list order, the
// step's value being the result of its last trade.
#pragma once

#include <optional>
#include <span>

#include "zorvik/market.h"

namespace zorvik {

// +1.0 for a buy, -1.0 for a sell.
inline double trade_sign(const TradePrint& t) { return t.side == Side::Buy ? 1.0 : -1.0; }

// Runs `per_trade` (TradePrint -> optional<double>) on every trade in order;
// the last trade's result, or nothing for an empty list (which changes
// nothing).
template <class F>
std::optional<double> last_trade_result(std::span<const TradePrint> trades, F&& per_trade) {
    std::optional<double> r;
    for (const TradePrint& t : trades) r = per_trade(t);
    return r;
}

}  // namespace zorvik
