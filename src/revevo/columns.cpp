/*
 * Spells out the column catalogue as one compile-time table and proves its rules before the
 * program can run. The rows live in a private constexpr array, because the static_asserts need
 * values the compiler can read; the exported kColumns is a copy of it. The name functions turn a
 * row's enum values into text by using them as array indexes, and find searches the exported rows
 * by full name. Everything here is constant, so there is no state to guard and no order of calls
 * to keep.
 */
#include "revevo/columns.h"

namespace revevo::columns {

namespace {

// Builds the row of one derivatives figure. The field text comes from kDerivFigureNames[slot]
// while the full name is written by hand, so the naming check below ties the two together:
// "derivs.mark_price" with slot 2 would get the field "index_price" and stop the build.
constexpr Column figure(const char* name, uint8_t slot) {
    return {name, "derivs", kDerivFigureNames[slot], DType::F64, Extent::Step, Feed::Derivs, List::None,
            Field::DerivFigure, slot, Codes::None, true, "a figure of the derivatives tick"};
}

// Rows that describe a list (Offsets and Items) carry its List value; Step rows carry List::None,
// even sections.timestamp, whose group is a list's. Offsets have one more entry than there are
// steps: 0, 2, 2, 5 gives step 0 items 0 and 1, step 1 none, and step 2 items 2 to 4. A row marked
// not required says in its last text what stands in when it is absent.
constexpr std::array<Column, 36> kTable = {{
    {"time", "", "time", DType::I64, Extent::Step, Feed::Candles, List::None, Field::Time, 0, Codes::None, true,
     "the step's time in ms; integer types and datetime64 (with a time zone too) are converted"},
    {"open", "", "open", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Open, 0, Codes::None, true,
     "finite where a feature reads it"},
    {"high", "", "high", DType::F64, Extent::Step, Feed::Candles, List::None, Field::High, 0, Codes::None, true,
     "finite where a feature reads it"},
    {"low", "", "low", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Low, 0, Codes::None, true,
     "finite where a feature reads it"},
    {"close", "", "close", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Close, 0, Codes::None, true,
     "finite"},
    {"volume", "", "volume", DType::F64, Extent::Step, Feed::Candles, List::None, Field::Volume, 0, Codes::None,
     false, "finite where a feature reads it; absent: 0"},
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
    // A column of its own has no dot to look for, so name and field must be the same text.
    if (group.empty()) return name == field;
    // The length is tested first, which keeps the index in range and rules out extra text between
    // the parts. For "trades.price" it is 6 + 1 + 5 = 12. The group may hold a dot itself: in
    // "books.bids.price" the dot tested is the one at index 10.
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

// Every name once, and every field of SeriesColumns filled by one column (each
// derivatives figure by its own slot).
constexpr bool each_once() {
    // Compares every pair of rows once, j starting after i so that no row meets itself.
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        for (std::size_t j = i + 1; j < kTable.size(); ++j) {
            const Column &a = kTable[i], &b = kTable[j];
            // One side is made a string_view so that the characters are compared; two const char*
            // would compare addresses.
            if (std::string_view(a.name) == b.name) return false;
            // DerivFigure is the one target that may repeat, and then the slots must differ. For
            // the other targets the slot plays no part.
            if (a.target == b.target && (a.target != Field::DerivFigure || a.slot == b.slot)) return false;
        }
    }
    return true;
}
// Uniqueness also gives completeness: Field has 25 targets besides DerivFigure, and with the 11
// figure slots that makes 36 places for 36 rows. A new Field needs a new row and a new array size,
// here and in the header.
static_assert(each_once());

}  // namespace

// Initialised from a constant, so it is ready before any dynamic initialiser in another source
// file runs.
const std::array<Column, 36> kColumns = kTable;

namespace {

// The enums' names, in the order of their values.
constexpr const char* kDTypeNames[] = {"float64", "int64", "uint8"};
// Items is written "item", in the singular, so the text is not simply the enumerator in lower
// case.
constexpr const char* kExtentNames[] = {"step", "offsets", "item"};
constexpr const char* kFeedNames[] = {"candles", "reference", "derivs", "trades", "books", "sections"};
// Codes::None gives an empty text rather than a null pointer.
constexpr const char* kCodesNames[] = {"", "side", "flag"};

}  // namespace

// This and the three functions below need a declared enumerator: its value is the index, with no
// range test. Reordering an enum means reordering its name array too.
const char* dtype_name(DType d) { return kDTypeNames[static_cast<std::size_t>(d)]; }
const char* extent_name(Extent e) { return kExtentNames[static_cast<std::size_t>(e)]; }
const char* feed_name(Feed f) { return kFeedNames[static_cast<std::size_t>(f)]; }
const char* codes_name(Codes c) { return kCodesNames[static_cast<std::size_t>(c)]; }

// A linear search for the exact, case-sensitive full name, so "price" alone finds nothing. The
// pointer leads into kColumns and stays good for the whole run.
const Column* find(std::string_view name) {
    for (const Column& c : kColumns) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

}  // namespace revevo::columns
