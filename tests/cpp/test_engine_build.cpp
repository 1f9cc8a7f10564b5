// "build" through the command interface: error precedence, replacement of the
// state map, and the parallel replay against step-by-step feeding.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/build.h"
#include "revevo/revevo.h"

namespace {

using revevo::Revevo;

// Joins texts (plain concatenation chains trip a false -Wrestrict in GCC 12).
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

// The features text is spliced in as raw JSON, so it must be a whole array. The spec names just
// the symbol A, yet the tests build and query others such as OLD, Z and S0, so a build is expected
// to take its symbols from its own data.
std::unique_ptr<Revevo> make(const std::string& features) {
    auto r = Revevo::from_spec_text(cat({R"({"features":)", features, R"(,"symbols":["A"],"metric":"euclid"})"}));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return std::move(r).value();
}

const char* kPrices = R"([{"kind":"price","field":"close"}])";

// Builds a JSON array of n rows, with the row index as time and a volume of 5. The close cycles:
// row 0 gives start, row 5 gives start + 5 - 0.5 * 2 = start + 4, and row 14 gives the lowest,
// start - 1. The high and low lie 1 above and below it, so with the default start the lowest low
// is 8 and prices stay positive. n = 0 gives an empty array.
std::string candles(int n, double start = 10.0) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        double c = start + (i % 7) - 0.5 * (i % 3);
        s += cat({"[", std::to_string(i), ",", std::to_string(c), ",", std::to_string(c + 1), ",",
                  std::to_string(c - 1), ",", std::to_string(c), ",5]"});
    }
    s += "]";
    return s;
}

// The two ticks differ in mark_price alone, 100 against 0, so a reply about prices can come from
// nothing but the second one.
const char* kTick = R"({"funding_rate":0.01,"mark_price":100,"index_price":100,"futures_price":100,"open_interest":1,"long_size":1,"short_size":1,"taker_buy_volume":1,"taker_sell_volume":1,"long_liquidation":0,"short_liquidation":0})";
const char* kBadTick = R"({"funding_rate":0.01,"mark_price":0,"index_price":100,"futures_price":100,"open_interest":1,"long_size":1,"short_size":1,"taker_buy_volume":1,"taker_sell_volume":1,"long_liquidation":0,"short_liquidation":0})";
const char* kBook = R"({"bids":[[99,1]],"asks":[[100,1]]})";
// Two bids at the same price break the strictly descending rule. The ask at 101 keeps the book
// uncrossed, so that no other rule is broken.
const char* kBadBook = R"({"bids":[[100,1],[100,2]],"asks":[[101,1]]})";

// The data goes in without quoting, which lets the cases below pass a number, an array or null
// where a map is expected.
std::string build(const std::string& data) { return cat({R"({"cmd":"build","data":)", data, "}"}); }
// The text is not escaped, so it must hold no quotes or backslashes. The comparison is on the
// whole reply, so the key order, error before ok, counts too.
std::string err(const std::string& text) { return cat({R"({"error":")", text, R"(","ok":false})"}); }

// Many of these inputs break more than one rule, and the reply shows which check runs first.
TEST(EngineBuild, ErrorPrecedence) {
    auto r = make(kPrices);
    const std::string two = candles(2);
    struct Case {
        std::string data;
        std::string reply;
    };
    // Both pairs have two entries to match the two candles, so the length check passes and the
    // entries themselves get checked.
    const std::string tick_pair = cat({"[", kTick, ",", kBadTick, "]"});
    // The bad book sits at index 0 while the bad tick sits at index 1. If the entries were checked
    // step by step, the book would be reported first, so the tick error proves that the ticks are
    // gone through before the books.
    const std::string bad_books = cat({"[", kBadBook, ",", kBook, "]"});
    const Case cases[] = {
        {"5", err("parse: invalid type: integer `5`, expected a map")},
        {"[]", err("parse: invalid type: sequence, expected a map")},
        {"null", err("parse: invalid type: null, expected a map")},
        // Symbols are checked in byte order; A's tick fails before B's book.
        {cat({R"({"B":{"candles":)", two, R"(,"books":)", bad_books, R"(},"A":{"candles":)", two, R"(,"derivs":)",
              tick_pair, "}}"}),
         err("data: A: malformed feed entry: invalid input data: invalid derivatives tick: mark_price, "
             "index_price and futures_price must be finite and positive")},
        // Within one symbol, every tick comes before the first book.
        {cat({R"({"A":{"candles":)", two, R"(,"books":)", bad_books, R"(,"derivs":)", tick_pair, "}}"}),
         err("data: A: malformed feed entry: invalid input data: invalid derivatives tick: mark_price, "
             "index_price and futures_price must be finite and positive")},
        {cat({R"({"Z":{"candles":)", two, R"(,"books":)", bad_books, "}}"}),
         err("data: Z: malformed feed entry: invalid input data: invalid order book: bids must be strictly "
             "descending in price")},
        // Lengths first, reference before trades.
        {cat({R"({"BTC":{"candles":)", candles(5), R"(,"trades":[[],[],[]],"reference":[]}})"}),
         err("data: BTC: reference feed length 0 does not match 5 candles")},
        {cat({R"({"BTC":{"candles":)", candles(5), R"(,"trades":[[],[],[]]}})"}),
         err("data: BTC: trades feed length 3 does not match 5 candles")},
        // Every member is read before any is checked.
        {cat({R"({"A":{"candles":)", two, R"(,"trades":[]},"Z":{"reference":[]}})"}),
         err("parse: data did not match any variant of untagged enum SymbolInput")},
        {cat({R"({"a":)", two, R"(,"Z":{"candles":)", two, R"(,"trades":[[{"price":0,"size":1,"side":"buy"}],[]]}})"}),
         err("data: Z: malformed feed entry: invalid input data: invalid trade: trade price must be finite and "
             "positive")},
    };
    // One engine serves the whole table, so a refused build must also leave it able to answer the
    // next one.
    for (const Case& c : cases) EXPECT_EQ(r->command(build(c.data)), c.reply) << c.data;
    // A missing data key is a different error from a data value of null, which the table expects
    // as a parse error.
    EXPECT_EQ(r->command(R"({"cmd":"build"})"), err("bad spec: missing data"));
}

// Both failures come back from replay_all as plain errors, without a symbol name in the text.
TEST(EngineBuild, FeedCheckAndStateFailures) {
    // The feed check reads type names only, so it is shown on the replay
    // directly, whichever indicator types the factory has.
    revevo::Feature funding;
    funding.kind = revevo::Feature::Kind::Indicator;
    funding.name = "FundingRate";
    const std::vector<revevo::Feature> features = {funding};
    // A has trades, B has no extra feed and C has derivs. The feed must be present for each
    // series, so the one that has it does not make up for A and B.
    std::vector<revevo::NamedSeries> series(3);
    series[0].name = "A";
    series[0].series.trades.emplace(2);
    series[1].name = "B";
    series[2].name = "C";
    series[2].series.derivs.emplace(2, revevo::DerivativesTick{0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    // Two candles per series match the two entries of the feeds above, so lengths are no reason to
    // fail.
    for (auto& s : series) s.series.candles.resize(2);
    auto r = revevo::replay_all(series, features);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "FundingRate needs the derivs feed, which this build does not supply");

    // A state that cannot be built fails the replay as a whole.
    funding.name = "NoSuchType";
    // The list is built anew because features holds a copy made under the earlier name. An unknown
    // type names no needed feed, so it gets past the feed check and fails when its state is
    // created.
    auto unknown = revevo::replay_all(series, std::vector<revevo::Feature>{funding});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "unknown indicator: NoSuchType: unknown indicator type: NoSuchType");
}

// The state map is swapped as a whole: a failed build leaves the former symbols in place, and a
// good one drops those it does not name.
TEST(EngineBuild, ReplacesStatesOnlyOnSuccess) {
    auto r = make(kPrices);
    ASSERT_EQ(r->command(build(cat({R"({"OLD":)", candles(3), "}"}))), R"({"ok":true})");
    // The full reply is kept as text, so the later comparison covers values, keys and readiness at
    // once.
    const std::string old_vector = r->command(R"({"cmd":"vector","symbol":"OLD"})");
    EXPECT_NE(old_vector.find(R"("ready":true)"), std::string::npos);

    // An empty derivs array counts as a supplied feed of length 0, not as an absent one, so it
    // clashes with the three candles.
    EXPECT_EQ(r->command(build(cat({R"({"NEW":{"candles":)", candles(3), R"(,"derivs":[]}})"}))),
              err("data: NEW: derivs feed length 0 does not match 3 candles"));
    EXPECT_EQ(r->command(R"({"cmd":"vector","symbol":"OLD"})"), old_vector);

    // A symbol without candles is still a known symbol: its vector has a null value and ready is
    // false, while OLD, not named here, is gone.
    ASSERT_EQ(r->command(build(R"({"NEW":{"candles":[]}})")), R"({"ok":true})");
    EXPECT_EQ(r->command(R"({"cmd":"vector","symbol":"OLD"})"), err("unknown symbol: OLD"));
    EXPECT_EQ(r->command(R"({"cmd":"vector","symbol":"NEW"})"),
              R"({"symbol":"NEW","dim":1,"values":[null],"keys":["price.close"],"ready":false})");
    // An empty map is valid data and leaves the engine with no symbols.
    ASSERT_EQ(r->command(build("{}")), R"({"ok":true})");
    EXPECT_EQ(r->command(R"({"cmd":"vector","symbol":"NEW"})"), err("unknown symbol: NEW"));
}

// Two engines with the same features get the same candles, one through build and one through
// feed_batch, and must give identical replies.
TEST(EngineBuild, ParallelReplayMatchesFeeding) {
    const std::string features =
        R"([{"kind":"indicator","name":"Sma","params":[5]},)"
        R"({"kind":"indicator","name":"BollingerBands","params":[4,2],"field":"upper"},)"
        R"({"kind":"indicator","name":"Ema","params":[3]},{"kind":"price","field":"volume"}])";
    auto built = make(features);
    auto fed = make(features);
    std::string data = "{";
    std::vector<std::string> names;
    // The 40 series differ in length (60 to 99 candles) and in start price (10 to 49), so results
    // stored under the wrong symbol would show up.
    for (int s = 0; s < 40; ++s) {
        std::string name = cat({"S", std::to_string(s)});
        names.push_back(name);
        const std::string series = candles(60 + s, 10.0 + s);
        data += cat({s ? "," : "", "\"", name, "\":", series});
        ASSERT_EQ(fed->command(cat({R"({"cmd":"feed_batch","symbol":")", name, R"(","candles":)", series, "}"})),
                  R"({"ok":true})");
    }
    data += "}";
    ASSERT_EQ(built->command(build(data)), R"({"ok":true})");
    for (const std::string& name : names) {
        const std::string cmd = cat({R"({"cmd":"vector","symbol":")", name, R"("})"});
        EXPECT_EQ(built->command(cmd), fed->command(cmd));
    }
    // These commands read across symbols, so they also depend on the set of states as a whole and
    // not just on one symbol's values.
    for (const char* cmd : {R"({"cmd":"anomaly"})", R"({"cmd":"cluster","k":3})"})
        EXPECT_EQ(built->command(cmd), fed->command(cmd));
    // A second build of the same data starts from fresh states.
    const std::string before = built->command(R"({"cmd":"anomaly"})");
    // If the replay went on from the old states, the indicators would see the candles twice and
    // the scores could move.
    ASSERT_EQ(built->command(build(data)), R"({"ok":true})");
    EXPECT_EQ(built->command(R"({"cmd":"anomaly"})"), before);
}

}  // namespace
