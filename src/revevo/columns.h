// The catalogue of the columns a symbol's data may bring to the array face:
// each column's name (the one error texts report), the dtype it is read as,
// its extent (one value per step, steps + 1 list offsets, or one value per
// item of a list), the feed it belongs to and the field of SeriesColumns it
// fills. The native module reads columns by this table and exports it;
// zorvik_revevo's Python faces and docs/arrays.md take the names from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace revevo::columns {

enum class DType : uint8_t { F64, I64, U8 };
enum class Extent : uint8_t { Step, Offsets, Items };
enum class Feed : uint8_t { Candles, Reference, Derivs, Trades, Books, Sections };

// The lists a symbol may bring; None for a column that belongs to none.
enum class List : int8_t { None = -1, Trades, Bids, Asks, Sections };
inline constexpr std::size_t kLists = 4;

// Which field of SeriesColumns a column fills.
enum class Field : uint8_t {
    Time, Open, High, Low, Close, Volume, Reference,
    DerivFigure, DerivTimestamp,  // a figure: `slot` is its place in DerivColumns::figures
    TradeOffsets, TradePrice, TradeSize, TradeSide, TradeTimestamp,
    BidOffsets, BidPrice, BidSize, AskOffsets, AskPrice, AskSize,
    SectionOffsets, SectionChange, SectionVolume, SectionNewHigh, SectionNewLow, SectionTimestamp,
};

// How a uint8 column's values are written by users: a trade's side
// (0 or "buy", 1 or "sell") or a flag (0 or 1, a bool).
enum class Codes : uint8_t { None, Side, Flag };

// The derivatives tick's figures, in the order of its record.
inline constexpr std::size_t kDerivFigures = 11;
inline constexpr const char* kDerivFigureNames[kDerivFigures] = {
    "funding_rate",      "mark_price",       "index_price",      "futures_price",
    "open_interest",     "long_size",        "short_size",       "taker_buy_volume",
    "taker_sell_volume", "long_liquidation", "short_liquidation",
};

struct Column {
    const char* name;   // "trades.price"
    const char* group;  // the feed or list it is read from: "" (a column of its own), "derivs", "trades",
                        // "books.bids", "books.asks", "sections"
    const char* field;  // its name inside the group ("price"); the name itself when the group is ""
    DType dtype;
    Extent extent;
    Feed feed;
    List list;
    Field target;
    uint8_t slot;  // the figure's place, for a derivatives figure
    Codes codes;
    bool required;  // the feed cannot go without it
    const char* what;  // a line for the docs
};

extern const std::array<Column, 36> kColumns;

const char* dtype_name(DType d);    // "float64", "int64", "uint8"
const char* extent_name(Extent e);  // "step", "offsets", "item"
const char* feed_name(Feed f);      // "candles", "reference", "derivs", "trades", "books", "sections"
const char* codes_name(Codes c);    // "", "side", "flag"

// The column of that name; nullptr for none.
const Column* find(std::string_view name);

}  // namespace revevo::columns
