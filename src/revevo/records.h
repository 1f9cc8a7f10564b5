// Market-data records of the commands: the side feeds of one "feed" step and
// one symbol's history for "build".
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "zorvik/market.h"

namespace revevo {

using zorvik::Candle;
using zorvik::CrossSection;
using zorvik::CrossSectionMember;
using zorvik::DerivativesTick;
using zorvik::Level;
using zorvik::OrderBook;
using zorvik::Side;
using zorvik::TradePrint;

struct StepFeeds {
    std::optional<double> reference;
    std::optional<DerivativesTick> deriv;
    std::optional<OrderBook> orderbook;
    std::optional<std::vector<TradePrint>> trades;
    std::optional<CrossSection> cross_section;
};

struct SymbolSeries {
    std::vector<Candle> candles;
    std::optional<std::vector<Candle>> reference;
    std::optional<std::vector<DerivativesTick>> derivs;
    std::optional<std::vector<OrderBook>> books;
    std::optional<std::vector<std::vector<TradePrint>>> trades;
    std::optional<std::vector<CrossSection>> sections;
};

// One member of "data": a bare candle list (no side feeds) or a full series.
// Both are carried as a SymbolSeries; `bare` records which form was read.
struct SymbolInput {
    SymbolSeries series;
    bool bare = false;
};

}  // namespace revevo
