/*
 * Turns parsed JSON values into market-data records, driven by constexpr tables that pair a
 * member's name with whether it must be present and the function that reads it. The tables build
 * from the bottom up: a small reader wraps the table of one record, list_of lifts such a reader to
 * a vector, and the tables of the larger records use both, so definition order matters. Failure
 * travels upward as false, with the message in a string handed down by reference. The public
 * functions at the end start with a fresh record and turn that outcome into a Result; they keep no
 * state between calls.
 */
#include "revevo/records_read.h"

#include "revevo/de.h"

namespace revevo {
namespace {

using de::Field;
using de::Record;
using json::Value;

// The one shape shared by the readers below: true with the target filled, or false with the reason
// in the string. It is a plain function pointer, so a reader can sit in a constexpr table or be a
// template argument, but cannot carry captured state.
template <class T>
using FieldReader = bool (*)(const Value&, T&, std::string&);

// Field readers bound to a member of a record.
template <class T, double T::*M>
bool f64_field(const Value& v, T& r, std::string& e) {
    return de::read_f64(v, r.*M, e);
}
template <class T, int64_t T::*M>
bool i64_field(const Value& v, T& r, std::string& e) {
    return de::read_i64(v, r.*M, e);
}
template <class T, bool T::*M>
bool bool_field(const Value& v, T& r, std::string& e) {
    return de::read_bool(v, r.*M, e);
}

bool read_side(const Value& v, TradePrint& t, std::string& e) {
    size_t idx = 0;
    if (!de::read_unit_enum(v, {"buy", "sell"}, false, idx, e)) return false;
    // The index follows the order of the names passed above: "buy" gives 0 and "sell" gives 1.
    // Reordering that list without changing this test would swap the sides and raise no error.
    t.side = idx == 0 ? Side::Buy : Side::Sell;
    return true;
}

// Entry order matters as well as the names, because a candle may also come as an array: [1, 2, 3,
// 4, 5] gives time 1, open 2, high 3, low 4 and close 5. Volume is the one member that may be left
// out, and it must stay last for that short form to work. A new member changes the template's
// count and the count in the text together.
constexpr Record<Candle, 6> kCandle{"struct Candle",
                                    "struct Candle with 6 elements",
                                    {{{"time", true, i64_field<Candle, &Candle::time>},
                                      {"open", true, f64_field<Candle, &Candle::open>},
                                      {"high", true, f64_field<Candle, &Candle::high>},
                                      {"low", true, f64_field<Candle, &Candle::low>},
                                      {"close", true, f64_field<Candle, &Candle::close>},
                                      {"volume", false, f64_field<Candle, &Candle::volume>}}}};

using D = DerivativesTick;
// Ten of the first eleven members have neighbours of the same type, so two entries swapped by
// mistake would still compile and would exchange their values when a tick comes as an array.
constexpr Record<D, 12> kTick{"struct DerivativesTick",
                              "struct DerivativesTick with 12 elements",
                              {{{"funding_rate", true, f64_field<D, &D::funding_rate>},
                                {"mark_price", true, f64_field<D, &D::mark_price>},
                                {"index_price", true, f64_field<D, &D::index_price>},
                                {"futures_price", true, f64_field<D, &D::futures_price>},
                                {"open_interest", true, f64_field<D, &D::open_interest>},
                                {"long_size", true, f64_field<D, &D::long_size>},
                                {"short_size", true, f64_field<D, &D::short_size>},
                                {"taker_buy_volume", true, f64_field<D, &D::taker_buy_volume>},
                                {"taker_sell_volume", true, f64_field<D, &D::taker_sell_volume>},
                                {"long_liquidation", true, f64_field<D, &D::long_liquidation>},
                                {"short_liquidation", true, f64_field<D, &D::short_liquidation>},
                                {"timestamp", false, i64_field<D, &D::timestamp>}}}};

constexpr Record<TradePrint, 4> kTrade{"struct TradePrint",
                                       "struct TradePrint with 4 elements",
                                       {{{"price", true, f64_field<TradePrint, &TradePrint::price>},
                                         {"size", true, f64_field<TradePrint, &TradePrint::size>},
                                         {"side", true, read_side},
                                         {"timestamp", false, i64_field<TradePrint, &TradePrint::timestamp>}}}};

constexpr Record<Level, 2> kLevel{"struct Level",
                                  "struct Level with 2 elements",
                                  {{{"price", true, f64_field<Level, &Level::price>},
                                    {"size", true, f64_field<Level, &Level::size>}}}};

using M = CrossSectionMember;
constexpr Record<M, 4> kMember{"struct CrossSectionMember",
                               "struct CrossSectionMember with 4 elements",
                               {{{"change", true, f64_field<M, &M::change>},
                                 {"volume", true, f64_field<M, &M::volume>},
                                 {"new_high", false, bool_field<M, &M::new_high>},
                                 {"new_low", false, bool_field<M, &M::new_low>}}}};

// Binding each table to a three-argument function gives the record the FieldReader form, which
// list_of and optional_of need.
bool candle(const Value& v, Candle& c, std::string& e) { return de::read_record(v, kCandle, c, e); }
bool tick(const Value& v, DerivativesTick& t, std::string& e) { return de::read_record(v, kTick, t, e); }
bool trade(const Value& v, TradePrint& t, std::string& e) { return de::read_record(v, kTrade, t, e); }
bool level(const Value& v, Level& l, std::string& e) { return de::read_record(v, kLevel, l, e); }
bool member(const Value& v, M& m, std::string& e) { return de::read_record(v, kMember, m, e); }

// The element reader is a template argument, so an instantiation is itself a FieldReader for the
// vector. That lets lists nest: trades reads one list of prints, and
// list_of<std::vector<TradePrint>, trades> reads a list of such lists.
template <class T, FieldReader<T> R>
bool list_of(const Value& v, std::vector<T>& out, std::string& e) {
    return de::read_list(v, out, e, R);
}

bool candles(const Value& v, std::vector<Candle>& out, std::string& e) { return list_of<Candle, candle>(v, out, e); }
bool trades(const Value& v, std::vector<TradePrint>& out, std::string& e) { return list_of<TradePrint, trade>(v, out, e); }

// The lambdas capture nothing, so they convert to the function pointers the table stores.
constexpr Record<OrderBook, 2> kBook{"struct OrderBook",
                                     "struct OrderBook with 2 elements",
                                     {{{"bids", true, [](const Value& v, OrderBook& b, std::string& e) {
                                            return list_of<Level, level>(v, b.bids, e);
                                        }},
                                       {"asks", true, [](const Value& v, OrderBook& b, std::string& e) {
                                            return list_of<Level, level>(v, b.asks, e);
                                        }}}}};

constexpr Record<CrossSection, 2> kSection{
    "struct CrossSection",
    "struct CrossSection with 2 elements",
    {{{"members", true,
       [](const Value& v, CrossSection& s, std::string& e) { return list_of<M, member>(v, s.members, e); }},
      {"timestamp", false, i64_field<CrossSection, &CrossSection::timestamp>}}}};

bool book(const Value& v, OrderBook& b, std::string& e) { return de::read_record(v, kBook, b, e); }
bool section(const Value& v, CrossSection& s, std::string& e) { return de::read_record(v, kSection, s, e); }

// An optional member: null leaves it absent.
template <class T, class F>
bool optional_of(const Value& v, std::optional<T>& out, std::string& e, F read) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // Reading goes into a local first, so a failed read leaves the target as it was. A list that
    // reads as empty still makes the member present, holding an empty vector, which differs from
    // null.
    T value{};
    if (!read(v, value, e)) return false;
    out = std::move(value);
    return true;
}

// No member is required, and their order is the one the array form follows.
constexpr Record<StepFeeds, 5> kFeeds{
    "struct StepFeeds",
    "struct StepFeeds with 5 elements",
    {{{"reference", false,
       [](const Value& v, StepFeeds& f, std::string& e) { return optional_of(v, f.reference, e, de::read_f64); }},
      {"deriv", false, [](const Value& v, StepFeeds& f, std::string& e) { return optional_of(v, f.deriv, e, tick); }},
      {"orderbook", false,
       [](const Value& v, StepFeeds& f, std::string& e) { return optional_of(v, f.orderbook, e, book); }},
      {"trades", false, [](const Value& v, StepFeeds& f, std::string& e) { return optional_of(v, f.trades, e, trades); }},
      {"cross_section", false,
       [](const Value& v, StepFeeds& f, std::string& e) { return optional_of(v, f.cross_section, e, section); }}}}};

using S = SymbolSeries;
// Only the candles are required. The lengths of the side lists are not compared with the candles
// here, so a series whose lists differ in length is still returned.
constexpr Record<S, 6> kSeries{
    "struct SymbolSeries",
    "struct SymbolSeries with 6 elements",
    {{{"candles", true, [](const Value& v, S& s, std::string& e) { return candles(v, s.candles, e); }},
      {"reference", false, [](const Value& v, S& s, std::string& e) { return optional_of(v, s.reference, e, candles); }},
      {"derivs", false,
       [](const Value& v, S& s, std::string& e) { return optional_of(v, s.derivs, e, list_of<D, tick>); }},
      {"books", false,
       [](const Value& v, S& s, std::string& e) { return optional_of(v, s.books, e, list_of<OrderBook, book>); }},
      {"trades", false,
       [](const Value& v, S& s, std::string& e) {
           // Two levels of list: the outer has one entry per group of prints, the inner holds the
           // prints themselves.
           return optional_of(v, s.trades, e, list_of<std::vector<TradePrint>, trades>);
       }},
      {"sections", false,
       [](const Value& v, S& s, std::string& e) {
           return optional_of(v, s.sections, e, list_of<CrossSection, section>);
       }}}}};

template <class T, class F>
zorvik::Result<T, std::string> run(const Value& v, F read) {
    // Value-initialised, so a member that no reader writes keeps its type's default: an absent
    // optional stays empty. On failure this partly filled record is dropped and only the message
    // is returned.
    T out{};
    std::string err;
    if (!read(v, out, err)) return zorvik::make_err(std::move(err));
    return out;
}

}  // namespace

zorvik::Result<Candle, std::string> read_candle(const Value& v) { return run<Candle>(v, candle); }

zorvik::Result<std::vector<Candle>, std::string> read_candles(const Value& v) {
    return run<std::vector<Candle>>(v, candles);
}

zorvik::Result<StepFeeds, std::string> read_step_feeds(const Value& v) {
    // The lambda supplies the table, since run calls its reader with three arguments only.
    return run<StepFeeds>(v, [](const Value& x, StepFeeds& f, std::string& e) { return de::read_record(x, kFeeds, f, e); });
}

zorvik::Result<SymbolInput, std::string> read_symbol_input(const Value& v) {
    SymbolInput in;
    std::string err;
    // Untagged: a bare candle list first, then a full series, read from the
    // same tree; the reasons of both failures are not reported.
    if (candles(v, in.series.candles, err)) {
        // Set on this path alone. An object such as {"candles": [...]} is not a sequence, so it
        // fails the first attempt and goes on to the series form with bare still false.
        in.bare = true;
        return in;
    }
    // The failed attempt may have left candles behind; starting from an empty series keeps them
    // out of the second reading.
    in.series = SymbolSeries{};
    if (de::read_record(v, kSeries, in.series, err)) return in;
    // The fixed text replaces whatever err holds, so it does not matter which attempt wrote to it
    // last.
    return zorvik::make_err(std::string("data did not match any variant of untagged enum SymbolInput"));
}

}  // namespace revevo
