#include "revevo/columns.h"

namespace revevo::columns {

namespace {

constexpr Column figure(const char* name, uint8_t slot) {
    return {name, "derivs", kDerivFigureNames[slot], DType::F64, Extent::Step, Feed::Derivs, List::None,
            Field::DerivFigure, slot, Codes::None, true, "a figure of the derivatives tick"};
}

constexpr std::array<Column, 36> kTable = {{
    {"time", "", "time", DType::I64, Extent::Step, Feed::Candles, List::None, Field::Time, 0, Codes::None, true,
     "the step's time in ms; integer types and datetime64 (with a time zone too) are converted"},
    {"open", "", "open", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Open, 0, Codes::None, true,
     "finite"},
    {"high", "", "high", DType::F64, Extent::Step, Feed::Candles, List::None, Field::High, 0, Codes::None, true,
     "finite"},
    {"low", "", "low", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Low, 0, Codes::None, true,
     "finite"},
    {"close", "", "close", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Close, 0, Codes::None, true,
     "finite"},
    {"volume", "", "volume", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Volume, 0, Codes::None,
     false, "finite; absent: 0"},
    {"reference", "", "reference", DType::F64, Extent::Step, Feed::Reference, List::None, Field::Reference, 0,
     Codes::None, true, "the reference series' value of the step (what \"build\" reads as its close)"},
    figure("derivs.funding_rate", 0),
    figure("derivs.mark_price", 1),
    figure("derivs.index_price", 2),
    figure("derivs.futures_price", 3),
    figure("derivs.open_interest", 4),
    figure("derivs.long_size", 5),
    figure("derivs.short_size", 6),
    figure("derivs.taker_buy_volume", 7),
    figure("derivs.taker_sell_volume", 8),
    figure("derivs.long_liquidation", 9),
    figure("derivs.short_liquidation", 10),
    {"derivs.timestamp", "derivs", "timestamp", DType::I64, Extent::Step, Feed::Derivs, List::None,
     Field::DerivTimestamp, 0, Codes::None, false, "the tick's timestamp; absent: 0"},
    {"trades.offsets", "trades", "offsets", DType::I64, Extent::Offsets, Feed::Trades, List::Trades,
     Field::TradeOffsets, 0, Codes::None, true, "step t's prints are items offsets[t] .. offsets[t + 1] - 1"},
    {"trades.price", "trades", "price", DType::F64, Extent::Items, Feed::Trades, List::Trades, Field::TradePrice, 0,
     Codes::None, true, "a print's price"},
    {"trades.size", "trades", "size", DType::F64, Extent::Items, Feed::Trades, List::Trades, Field::TradeSize, 0,
     Codes::None, true, "a print's size"},
    {"trades.side", "trades", "side", DType::U8, Extent::Items, Feed::Trades, List::Trades, Field::TradeSide, 0,
     Codes::Side, true, "0 or \"buy\", 1 or \"sell\""},
    {"trades.timestamp", "trades", "timestamp", DType::I64, Extent::Items, Feed::Trades, List::Trades,
     Field::TradeTimestamp, 0, Codes::None, false, "a print's timestamp; absent: 0"},
    {"books.bids.offsets", "books.bids", "offsets", DType::I64, Extent::Offsets, Feed::Books, List::Bids,
     Field::BidOffsets, 0, Codes::None, true, "step t's bid levels, best first"},
    {"books.bids.price", "books.bids", "price", DType::F64, Extent::Items, Feed::Books, List::Bids, Field::BidPrice,
     0, Codes::None, true, "a level's price"},
    {"books.bids.size", "books.bids", "size", DType::F64, Extent::Items, Feed::Books, List::Bids, Field::BidSize, 0,
     Codes::None, true, "a level's size"},
    {"books.asks.offsets", "books.asks", "offsets", DType::I64, Extent::Offsets, Feed::Books, List::Asks,
     Field::AskOffsets, 0, Codes::None, true, "step t's ask levels, best first"},
    {"books.asks.price", "books.asks", "price", DType::F64, Extent::Items, Feed::Books, List::Asks, Field::AskPrice,
     0, Codes::None, true, "a level's price"},
    {"books.asks.size", "books.asks", "size", DType::F64, Extent::Items, Feed::Books, List::Asks, Field::AskSize, 0,
     Codes::None, true, "a level's size"},
    {"sections.offsets", "sections", "offsets", DType::I64, Extent::Offsets, Feed::Sections, List::Sections,
     Field::SectionOffsets, 0, Codes::None, true, "step t's members"},
    {"sections.change", "sections", "change", DType::F64, Extent::Items, Feed::Sections, List::Sections,
     Field::SectionChange, 0, Codes::None, true, "a member's change"},
    {"sections.volume", "sections", "volume", DType::F64, Extent::Items, Feed::Sections, List::Sections,
     Field::SectionVolume, 0, Codes::None, true, "a member's volume"},
    {"sections.new_high", "sections", "new_high", DType::U8, Extent::Items, Feed::Sections, List::Sections,
     Field::SectionNewHigh, 0, Codes::Flag, false, "0 or 1 (a bool); absent: false"},
    {"sections.new_low", "sections", "new_low", DType::U8, Extent::Items, Feed::Sections, List::Sections,
     Field::SectionNewLow, 0, Codes::Flag, false, "0 or 1 (a bool); absent: false"},
    {"sections.timestamp", "sections", "timestamp", DType::I64, Extent::Step, Feed::Sections, List::None,
     Field::SectionTimestamp, 0, Codes::None, false, "the section's timestamp; absent: 0"},
}};

// Each name is its group's, a dot and its field.
constexpr bool named_by_group(const Column& c) {
    const std::string_view name = c.name, group = c.group, field = c.field;
    if (group.empty()) return name == field;
    return name.size() == group.size() + 1 + field.size() && name.starts_with(group) && name[group.size()] == '.' &&
           name.ends_with(field);
}

constexpr bool all_named_by_group() {
    for (const Column& c : kTable) {
        if (!named_by_group(c)) return false;
    }
    return true;
}
static_assert(all_named_by_group());

}  // namespace

const std::array<Column, 36> kColumns = kTable;

const char* dtype_name(DType d) {
    switch (d) {
        case DType::F64: return "float64";
        case DType::I64: return "int64";
        case DType::U8: return "uint8";
    }
    return "?";
}

const char* extent_name(Extent e) {
    switch (e) {
        case Extent::Step: return "step";
        case Extent::Offsets: return "offsets";
        case Extent::Items: return "item";
    }
    return "?";
}

const char* feed_name(Feed f) {
    switch (f) {
        case Feed::Candles: return "candles";
        case Feed::Reference: return "reference";
        case Feed::Derivs: return "derivs";
        case Feed::Trades: return "trades";
        case Feed::Books: return "books";
        case Feed::Sections: return "sections";
    }
    return "?";
}

const char* codes_name(Codes c) {
    switch (c) {
        case Codes::None: return "";
        case Codes::Side: return "side";
        case Codes::Flag: return "flag";
    }
    return "?";
}

const Column* find(std::string_view name) {
    for (const Column& c : kColumns) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

}  // namespace revevo::columns
