// Validating checks of the side-feed records: a derivatives tick, an order
// book (with its levels), a cross-section and one step's trades. Each returns
// the first broken rule, or nothing for a valid record (which is then used as
// it was read).
#pragma once

#include <optional>
#include <span>

#include "zorvik/error.h"
#include "zorvik/market.h"

namespace zorvik {

std::optional<IndicatorError> check_derivatives_tick(const DerivativesTick& t);
std::optional<IndicatorError> check_level(const Level& l);
std::optional<IndicatorError> check_order_book(const OrderBook& b);
std::optional<IndicatorError> check_cross_section(const CrossSection& s);
std::optional<IndicatorError> check_trade(const TradePrint& t);
// The trades of one step, in list order; an empty list passes.
std::optional<IndicatorError> check_trades(std::span<const TradePrint> trades);

}  // namespace zorvik
