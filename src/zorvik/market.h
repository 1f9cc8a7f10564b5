// Market-data records as the indicator library sees them, and the per-step
// input handed to every indicator update. Plain data: no JSON, no Python.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvik {

struct Candle {
    int64_t time = 0;  // milliseconds
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
};

struct DerivativesTick {
    double funding_rate = 0.0;
    double mark_price = 0.0;
    double index_price = 0.0;
    double futures_price = 0.0;
    double open_interest = 0.0;
    double long_size = 0.0;
    double short_size = 0.0;
    double taker_buy_volume = 0.0;
    double taker_sell_volume = 0.0;
    double long_liquidation = 0.0;
    double short_liquidation = 0.0;
    int64_t timestamp = 0;
};

enum class Side : uint8_t { Buy = 0, Sell = 1 };

struct TradePrint {
    double price = 0.0;
    double size = 0.0;
    Side side = Side::Buy;
    int64_t timestamp = 0;
};

struct Level {
    double price = 0.0;
    double size = 0.0;
};

struct OrderBook {
    std::vector<Level> bids;  // best (highest) first
    std::vector<Level> asks;  // best (lowest) first
};

struct CrossSectionMember {
    double change = 0.0;
    double volume = 0.0;
    bool new_high = false;
    bool new_low = false;
};

struct CrossSection {
    std::vector<CrossSectionMember> members;
    int64_t timestamp = 0;
};

// What one indicator update reads. Built on the stack once per step; borrows
// the candle and side records, copies the reference value and the tick.
struct StepInput {
    std::optional<double> reference;
    std::optional<DerivativesTick> deriv;
    const Candle* candle = nullptr;  // always set by the engine
    std::span<const TradePrint> trades;
    const OrderBook* orderbook = nullptr;
    const CrossSection* cross_section = nullptr;
};

}  // namespace zorvik
