/*
 * Tests the readers that turn parsed JSON into candles, step feeds and symbol input. Each case
 * goes through doc(), which parses a text and keeps it alive beside its tree, and then through one
 * revevo reader on a value of that tree. Accepted texts are checked field by field. Refused texts
 * are checked by exact message, mostly from tables, so both the wording and the choice of which
 * fault is reported first are pinned.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "revevo/json.h"
#include "revevo/records_read.h"

namespace {

// A parsed text with the text kept alive (the tree borrows its bytes).
struct Parsed {
    // Held by pointer so that moving a Parsed leaves the characters where they are. A plain
    // std::string member could relocate a short text on a move, and the tree would still point at
    // the old place.
    std::unique_ptr<std::string> text;
    revevo::json::Document tree;
    revevo::json::Value root() const { return tree.root(); }
};

Parsed doc(const std::string& text) {
    auto owned = std::make_unique<std::string>(text);
    // Parse the heap copy, not the argument: callers pass temporaries that are gone before the
    // tree is used.
    auto d = revevo::json::parse(*owned);
    EXPECT_TRUE(d.ok()) << text;
    return {std::move(owned), std::move(d).value()};
}

// Gives the refusal message, or the marker "<ok>" when the candle reads, so a case that should
// fail but does not shows up as a plain string mismatch.
std::string candle_error(const std::string& text) {
    auto d = doc(text);
    auto r = revevo::read_candle(d.root());
    return r.ok() ? "<ok>" : r.error();
}

TEST(RecordsCandle, ObjectAndArrayForms) {
    // The object carries an unknown member, "symbol", which is ignored. Both forms leave out the
    // volume, which then reads as 0.
    for (const char* text : {"{\"time\": 1, \"open\": 1, \"high\": 2, \"low\": 0.5, \"close\": 1.5, \"symbol\": 7}",
                             "[1, 1, 2, 0.5, 1.5]"}) {
        auto d = doc(text);
        auto c = revevo::read_candle(d.root());
        ASSERT_TRUE(c.ok()) << text;
        EXPECT_EQ(c->time, 1);
        EXPECT_EQ(c->open, 1.0);
        EXPECT_EQ(c->high, 2.0);
        EXPECT_EQ(c->low, 0.5);
        EXPECT_EQ(c->close, 1.5);
        EXPECT_EQ(c->volume, 0.0);
    }
    auto d = doc("[-1700000000000, 100, 2, 0.5, 1.5, 7.25]");
    auto c = revevo::read_candle(d.root());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->time, -1700000000000);
    EXPECT_EQ(c->volume, 7.25);
}

TEST(RecordsCandle, Refusals) {
    // A number's kind follows its spelling and size: 1700000000000.0 is a float although it is
    // whole, 9223372036854775808 (2^63) is still an integer but one past the i64 maximum, and 2^64
    // no longer fits an unsigned integer and becomes a float. With several fields absent, as in
    // {"close": 1}, `time` is the one named. Three array elements are too few, yet the message
    // speaks of 6 although 5 are enough.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"time\": 1700000000000.0, \"open\": 1, \"high\": 2, \"low\": 0.5, \"close\": 1.5}",
         "invalid type: floating point `1700000000000.0`, expected i64"},
        {"{\"time\": 9223372036854775808, \"open\": 1, \"high\": 2, \"low\": 0.5, \"close\": 1.5}",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"[18446744073709551616, 1, 2, 0.5, 1.5]", "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {"[\"1\", 1, 2, 0.5, 1.5]", "invalid type: string \"1\", expected i64"},
        {"{\"open\": \"x\", \"time\": 1.5}", "invalid type: string \"x\", expected f64"},
        {"{\"close\": 1}", "missing field `time`"},
        {"{\"time\": 1, \"open\": 1, \"high\": 2, \"low\": 0.5}", "missing field `close`"},
        {"{\"time\": 1, \"open\": 1, \"high\": 2, \"low\": 0.5, \"close\": 1.5, \"volume\": null}",
         "invalid type: null, expected f64"},
        {"[1, 1, 2]", "invalid length 3, expected struct Candle with 6 elements"},
        {"[1, 1, 2, 0.5, 1.5, 1, 1]", "invalid length 7, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Candle"},
        {"true", "invalid type: boolean `true`, expected struct Candle"},
        {"-5", "invalid type: integer `-5`, expected struct Candle"},
        {"\"c\"", "invalid type: string \"c\", expected struct Candle"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(candle_error(text), expected) << text;
}

TEST(RecordsCandle, CandleList) {
    auto d = doc("{\"a\": [[1, 1, 2, 0.5, 1.5], {\"time\": 2, \"open\": 1, \"high\": 2, \"low\": 0.5, \"close\": 1}],"
                 " \"b\": {}, \"c\": [[1, 1, 2, 0.5, 1.5], [1]], \"d\": []}");
    auto ok = revevo::read_candles(d.root().find("a"));
    ASSERT_TRUE(ok.ok());
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1].time, 2);
    // An object is not taken as an empty list, even with no members.
    EXPECT_EQ(revevo::read_candles(d.root().find("b")).error(), "invalid type: map, expected a sequence");
    // One bad element refuses the whole list, with that element's own message and no index.
    EXPECT_EQ(revevo::read_candles(d.root().find("c")).error(),
              "invalid length 1, expected struct Candle with 6 elements");
    EXPECT_TRUE(revevo::read_candles(d.root().find("d"))->empty());
}

std::string feeds_error(const std::string& text) {
    auto d = doc(text);
    auto r = revevo::read_step_feeds(d.root());
    return r.ok() ? "<ok>" : r.error();
}

TEST(RecordsFeeds, FormsAndRecords) {
    // Mixes array and object forms in one text. A side is either a string or a map with a single
    // key and a null value. The deriv list has 11 values, one fewer than the 12 elements named in
    // the refusal message below, and still reads.
    auto d = doc(
        "{\"reference\": 3, \"trades\": [[100.5, 2, \"sell\", 9], {\"price\": 1, \"size\": 0, \"side\": {\"buy\": null}}],"
        " \"orderbook\": {\"bids\": [[99, 1]], \"asks\": [{\"price\": 101, \"size\": 2}]},"
        " \"deriv\": [0.01, 100, 100, 101, 5, 1, 2, 3, 4, 0, 0],"
        " \"cross_section\": {\"members\": [{\"change\": -3.5, \"volume\": 1}, [1, 2, true, true]], \"timestamp\": 4},"
        " \"other\": null}");
    auto f = revevo::read_step_feeds(d.root());
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->reference, 3.0);
    ASSERT_TRUE(f->trades.has_value());
    ASSERT_EQ(f->trades->size(), 2u);
    EXPECT_EQ((*f->trades)[0].side, revevo::Side::Sell);
    EXPECT_EQ((*f->trades)[0].timestamp, 9);
    EXPECT_EQ((*f->trades)[1].side, revevo::Side::Buy);
    // The second trade gives no timestamp, so it stays 0.
    EXPECT_EQ((*f->trades)[1].timestamp, 0);
    ASSERT_TRUE(f->orderbook.has_value());
    EXPECT_EQ(f->orderbook->asks[0].price, 101.0);
    ASSERT_TRUE(f->deriv.has_value());
    EXPECT_EQ(f->deriv->futures_price, 101.0);
    EXPECT_EQ(f->deriv->timestamp, 0);
    ASSERT_TRUE(f->cross_section.has_value());
    EXPECT_FALSE(f->cross_section->members[0].new_high);
    EXPECT_TRUE(f->cross_section->members[1].new_low);
    EXPECT_EQ(f->cross_section->timestamp, 4);

    // At this level null, a missing member and a missing array element mean the same: the feed is
    // absent.
    for (const char* empty : {"{}", "[]", "{\"trades\": null}", "[null, null, null, null, null]"}) {
        auto e = revevo::read_step_feeds(doc(empty).root());
        ASSERT_TRUE(e.ok()) << empty;
        EXPECT_FALSE(e->reference || e->deriv || e->orderbook || e->trades || e->cross_section) << empty;
    }
    auto arr = revevo::read_step_feeds(doc("[1.5]").root());
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->reference, 1.5);
}

TEST(RecordsFeeds, Refusals) {
    // Null stands for an absent feed only at the top level; inside an order book both lists are
    // required, so "bids": null is a type error and a missing "asks" is named. Side names are
    // case-sensitive, and a side map with no key fails with the same message as one with two.
    const std::pair<const char*, const char*> cases[] = {
        {"[null, null, null, null, null, null]", "invalid length 6, expected fewer elements in array"},
        {"3", "invalid type: integer `3`, expected struct StepFeeds"},
        {"{\"reference\": \"x\"}", "invalid type: string \"x\", expected f64"},
        {"{\"orderbook\": {\"bids\": null, \"asks\": []}}", "invalid type: null, expected a sequence"},
        {"{\"orderbook\": {\"bids\": []}}", "missing field `asks`"},
        {"{\"trades\": [[1, 1, \"Buy\"]]}", "unknown variant `Buy`, expected `buy` or `sell`"},
        {"{\"trades\": [[1, 1, {\"buy\": null, \"sell\": null}]]}",
         "invalid value: map, expected map with a single key"},
        {"{\"trades\": [[1, 1, {}]]}", "invalid value: map, expected map with a single key"},
        {"{\"trades\": [[1, 1, {\"sell\": 1}]]}", "invalid type: integer `1`, expected unit"},
        {"{\"trades\": [[1, 1, {\"sell\": {}}]]}", "invalid type: map, expected unit"},
        {"{\"trades\": [[1, 1, 5]]}", "invalid type: integer `5`, expected string or map"},
        {"{\"trades\": [[1, 1]]}", "invalid length 2, expected struct TradePrint with 4 elements"},
        {"{\"cross_section\": {\"members\": [{\"change\": 1, \"volume\": 1, \"new_high\": 1}]}}",
         "invalid type: integer `1`, expected a boolean"},
        {"{\"deriv\": [1, 1, 1]}", "invalid length 3, expected struct DerivativesTick with 12 elements"},
        // Keys are visited in sorted order: "deriv" before "reference".
        {"{\"reference\": null, \"trades\": 1, \"deriv\": {}}", "missing field `funding_rate`"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(feeds_error(text), expected) << text;
}

// The one message for a symbol entry that reads neither as a candle list nor as a series; the
// reason inside the entry is lost.
constexpr const char* kUntagged = "data did not match any variant of untagged enum SymbolInput";

TEST(RecordsSymbolInput, CandleListOrSeries) {
    auto bare = revevo::read_symbol_input(doc("[[1, 1, 2, 0.5, 1.5]]").root());
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare->bare);
    EXPECT_EQ(bare->series.candles.size(), 1u);

    // An empty array is a valid list of no candles, so it counts as bare and not as a series in
    // array form.
    auto empty = revevo::read_symbol_input(doc("[]").root());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->bare);

    auto series = revevo::read_symbol_input(doc("{\"candles\": [], \"books\": null}").root());
    ASSERT_TRUE(series.ok());
    EXPECT_FALSE(series->bare);
    EXPECT_FALSE(series->series.books.has_value());

    // Elements that are lists of candles fail as candles, so the entry is a
    // series in array form: candles, then the reference bars.
    auto pair = revevo::read_symbol_input(
        doc("[[[1, 1, 2, 0.5, 10], [2, 1, 2, 0.5, 10.5]], [[1, 1, 2, 0.5, 10.0], [2, 1, 2, 0.5, 11.0]]]").root());
    ASSERT_TRUE(pair.ok());
    EXPECT_FALSE(pair->bare);
    ASSERT_EQ(pair->series.candles.size(), 2u);
    ASSERT_TRUE(pair->series.reference.has_value());
    EXPECT_EQ((*pair->series.reference)[1].close, 11.0);

    // Trades nest two deep, a list of lists, and each book is given as bids, then asks. An empty
    // "derivs" is present but empty, which differs from leaving it out.
    auto full = revevo::read_symbol_input(
        doc("{\"candles\": [[1, 1, 2, 0.5, 1.5]], \"trades\": [[[1, 1, \"buy\"]]], \"derivs\": [],"
            " \"sections\": [{\"members\": []}], \"books\": [[[[2, 1]], [[3, 1]]]]}")
            .root());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ((*full->series.trades)[0][0].price, 1.0);
    EXPECT_TRUE(full->series.derivs->empty());
    EXPECT_EQ((*full->series.books)[0].asks[0].price, 3.0);
    EXPECT_TRUE((*full->series.sections)[0].members.empty());

    // The candles are required and may not be null. In the mixed list only the third candle is
    // faulty, lacking `close`, and that is enough to refuse the entry.
    for (const char* bad : {"{\"reference\": []}", "{\"candles\": null}",
                            "[{\"time\": 1, \"open\": 1, \"high\": 2, \"low\": 0.5, \"close\": 1},"
                            " [1, 1, 2, 0.5, 1], {\"time\": 3, \"open\": 1, \"high\": 2, \"low\": 0.5}]",
                            "{\"candles\": [], \"trades\": [[[1, 1, \"BUY\"]]]}", "5", "null"}) {
        auto r = revevo::read_symbol_input(doc(bad).root());
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), kUntagged);
    }
}

}  // namespace
