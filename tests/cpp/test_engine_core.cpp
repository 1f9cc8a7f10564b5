// Engine core: feed kinds, record checks, symbol states, vectors, analyses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "revevo/analyses.h"
#include "revevo/engine.h"
#include "revevo/feeds.h"
#include "revevo/vectors.h"
#include "zorvik/factory.h"
#include "zorvik/numfmt.h"
#include "zorvik/records.h"

namespace revevo {
// A failing comparison of feed kinds names them.
void PrintTo(FeedKind k, std::ostream* os) {
    // GoogleTest finds this function through argument-dependent lookup, which is why it stands in
    // the namespace of FeedKind. The switch has no default, so a value outside the listed kinds
    // drops to the last line and prints as a number.
    switch (k) {
        case FeedKind::SingleSeries: *os << "SingleSeries"; return;
        case FeedKind::Reference: *os << "Reference"; return;
        case FeedKind::Derivs: *os << "Derivs"; return;
        case FeedKind::Books: *os << "Books"; return;
        case FeedKind::Trades: *os << "Trades"; return;
        case FeedKind::TradesAndBooks: *os << "TradesAndBooks"; return;
        case FeedKind::Sections: *os << "Sections"; return;
        case FeedKind::Unknown: *os << "Unknown"; return;
    }
    *os << "FeedKind(" << static_cast<int>(k) << ")";
}
}  // namespace revevo

namespace {

using namespace revevo;

// A price feature takes no parameters and, as the slot test shows, no indicator slot.
Feature price(PriceField f) {
    Feature x;
    x.kind = Feature::Kind::Price;
    x.price_field = f;
    return x;
}

// Without a field the feature reads the indicator's own value; with one it reads a named output
// such as upper.
Feature ind(std::string name, std::vector<double> params, std::optional<std::string> field = std::nullopt) {
    Feature x;
    x.kind = Feature::Kind::Indicator;
    x.name = std::move(name);
    x.params = std::move(params);
    x.field = std::move(field);
    return x;
}

// A flat candle at time 0: the four prices are equal, so a test needs to reason about the close
// alone.
Candle bar(double close, double volume = 1.0) { return Candle{0, close, close, close, close, volume}; }

// The number of types of each feed kind: a new type adds one to its kind.
TEST(EngineFeeds, KindsPerType) {
    // Reading a map with [] gives 0 for a kind that no type has, so a lost kind fails as a plain
    // number. The expected counts add up to 495 types.
    std::map<FeedKind, int> counts;
    for (const zorvik::RegisteredType& t : zorvik::registered_types()) ++counts[feed_kind_for_indicator(t.name)];
    EXPECT_EQ(counts[FeedKind::SingleSeries], 422);
    EXPECT_EQ(counts[FeedKind::Reference], 24);
    EXPECT_EQ(counts[FeedKind::Derivs], 16);
    EXPECT_EQ(counts[FeedKind::Books], 7);
    EXPECT_EQ(counts[FeedKind::Trades], 8);
    EXPECT_EQ(counts[FeedKind::TradesAndBooks], 3);
    EXPECT_EQ(counts[FeedKind::Sections], 15);
    // count is used here because [] would insert the key. A zero means that no registered type
    // came back as Unknown.
    EXPECT_EQ(counts.count(FeedKind::Unknown), 0u);
    // Exact names only: an alias, another case or padding is unknown.
    for (const char* n : {"Macd", "Bollinger", "sma", "Sma ", "", "X"})
        EXPECT_EQ(feed_kind_for_indicator(n), FeedKind::Unknown) << n;
    // The needed feed cannot be told from how a name sounds: a ratio of leverage works on the
    // single series, while Beta needs a reference.
    EXPECT_EQ(feed_kind_for_indicator("EstimatedLeverageRatio"), FeedKind::SingleSeries);
    EXPECT_EQ(feed_kind_for_indicator("Beta"), FeedKind::Reference);
    EXPECT_EQ(feed_kind_for_indicator("MacdIndicator"), FeedKind::SingleSeries);
}

// Features are looked at in list order, and the first one whose feed is absent is reported. With
// nothing present Beta is named; once the reference is there, FundingRate is. KylesLambda needs
// two feeds and reports both words even when one of them is present. An unknown name passes here,
// since it is left to state creation to refuse it.
TEST(EngineFeeds, MissingFeedNamesFirstUnmetFeature) {
    FeedPresence none;
    FeedPresence trades_only;
    trades_only.trades = true;
    FeedPresence books_only;
    books_only.orderbook = true;
    FeedPresence reference;
    reference.reference = true;
    struct Case {
        std::vector<Feature> features;
        FeedPresence present;
        const char* name;  // nullptr: met
        const char* word;
    };
    const Case cases[] = {
        {{price(PriceField::Close), ind("Sma", {3}), ind("Macd", {1, 2, 3})}, none, nullptr, nullptr},
        {{ind("Vpin", {0.5, 10})}, none, "Vpin", "trades"},
        {{ind("KylesLambda", {5})}, trades_only, "KylesLambda", "trades and books"},
        {{ind("KylesLambda", {5})}, books_only, "KylesLambda", "trades and books"},
        {{ind("Beta", {5}), ind("FundingRate", {})}, none, "Beta", "reference"},
        {{ind("Beta", {5}), ind("FundingRate", {})}, reference, "FundingRate", "derivs"},
        {{ind("Trin", {}), ind("Microprice", {})}, trades_only, "Trin", "sections"},
        {{ind("NoSuchType", {})}, none, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto got = missing_feed_for_features(c.features, c.present);
        if (c.name == nullptr) {
            // The streamed part is evaluated only when the check fails, that is when got holds a
            // value, so the dereference is valid there.
            EXPECT_FALSE(got.has_value()) << got->indicator;
            continue;
        }
        // ASSERT stops the test here, because the lines below dereference got.
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->indicator, c.name);
        // The words are C strings, so this compares their text; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(got->word, c.word);
        EXPECT_EQ(RevevoError::missing_feed(got->indicator, got->word).text(),
                  std::string(c.name) + " needs the " + c.word + " feed, which this build does not supply");
    }
}

// Turns the result of a check into one string: ok when there is no error, otherwise the text with
// the prefix that invalid input data gets. The cases can then compare plain strings.
std::string check_text(std::optional<zorvik::IndicatorError> e) {
    return e ? zorvik::SpecError::invalid_input_data(*e).text() : "ok";
}

// Each record type has its rules in a fixed order, and the text of the first one broken is what
// the caller sees.
TEST(EngineRecords, ChecksReportFirstBrokenRule) {
    // A negative funding rate is valid, and so are zeros for sizes, volumes and liquidations. The
    // bad ticks below start as copies of this one.
    DerivativesTick tick{-0.05, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(check_text(zorvik::check_derivatives_tick(tick)), "ok");
    DerivativesTick bad = tick;
    bad.mark_price = 0;
    bad.long_size = -1;  // reported after the price rule
    EXPECT_EQ(check_text(zorvik::check_derivatives_tick(bad)),
              "invalid input data: invalid derivatives tick: mark_price, index_price and futures_price must be "
              "finite and positive");
    // Starting again from the good tick clears the earlier faults, so that one rule at a time is
    // broken.
    bad = tick;
    bad.funding_rate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(check_text(zorvik::check_derivatives_tick(bad)),
              "invalid input data: invalid derivatives tick: funding_rate must be finite");
    bad = tick;
    // The last field is used on purpose: the non-negative rule has to reach to the end of the
    // record.
    bad.short_liquidation = -0.1;
    EXPECT_EQ(check_text(zorvik::check_derivatives_tick(bad)),
              "invalid input data: invalid derivatives tick: open interest, sizes, volumes and liquidations must "
              "be finite and non-negative");

    struct BookCase {
        OrderBook book;
        const char* text;
    };
    // The prefix is shared by the failing cases, so the table holds just the part that differs.
    const std::string pre = "invalid input data: invalid order book: ";
    // A size of 0 is allowed, as the first book shows. Repeated prices break the strict order on
    // either side, and a best bid equal to the best ask counts as crossed. The books with a bad
    // size or price also lack a side, yet the level rule is reported, so the missing side is
    // looked at after the levels.
    const BookCase books[] = {
        {{{{99.5, 1}}, {{100, 0}}}, "ok"},
        {{{{100, 1}, {100, 2}}, {{101, 1}}}, "bids must be strictly descending in price"},
        {{{{100, 1}}, {{101, 1}, {101, 1}}}, "asks must be strictly ascending in price"},
        {{{{100, 1}}, {{100, 1}}}, "order book must be uncrossed (best_bid < best_ask)"},
        {{{}, {{100, -1}}}, "level size must be finite and non-negative"},
        {{{{0, 1}}, {}}, "level price must be finite and positive"},
        {{{{99, 1}}, {}}, "order book must have at least one bid and one ask"},
    };
    for (const BookCase& c : books) {
        // The word ok is a marker in the table and gets no prefix, to match what check_text
        // returns.
        std::string want = std::string(c.text) == "ok" ? "ok" : pre + c.text;
        EXPECT_EQ(check_text(zorvik::check_order_book(c.book)), want);
    }

    // A cross-section without members is an error, unlike an empty trade list, which passes
    // further down.
    EXPECT_EQ(check_text(zorvik::check_cross_section(CrossSection{})),
              "invalid input data: invalid cross-section: cross-section must contain at least one member");
    // The first number of a member may be negative and its volume may be 0; the next case shows
    // that a volume of -1 is refused.
    EXPECT_EQ(check_text(zorvik::check_cross_section(CrossSection{{{-3.5, 0, true, false}}, 0})), "ok");
    EXPECT_EQ(check_text(zorvik::check_cross_section(CrossSection{{{1, -1, false, false}}, 0})),
              "invalid input data: invalid cross-section: member volume must be finite and non-negative");

    // The first trade has size 0 and is valid, so the error must come from the price of 0 in the
    // second one. This shows that the check goes on past the first entry.
    std::vector<TradePrint> trades{{10, 0, Side::Buy, 0}, {0, 1, Side::Sell, 0}};
    EXPECT_EQ(check_text(zorvik::check_trades(trades)),
              "invalid input data: invalid trade: trade price must be finite and positive");
    EXPECT_EQ(check_text(zorvik::check_trades({})), "ok");
    // Wrapping the text with the symbol and feed gives the same form of message that the build
    // command returns for a bad trade.
    EXPECT_EQ(RevevoError::malformed_entry("BTC", "feed", check_text(zorvik::check_trades(trades))).text(),
              "data: BTC: malformed feed entry: invalid input data: invalid trade: trade price must be finite and "
              "positive");
}

// Five features lead to three slots: the two BollingerBands features differ only in the field and
// share one, and the price takes none. Slots are numbered by first use, so Sma(3) comes last with
// index 2.
TEST(EngineState, SlotsWarmupAndLatestValues) {
    const std::vector<Feature> features = {ind("Sma", {2}), ind("BollingerBands", {3, 2}, "upper"),
                                           ind("BollingerBands", {3, 2}, "lower"), price(PriceField::Close),
                                           ind("Sma", {3})};
    auto created = SymbolState::create(features);
    ASSERT_TRUE(created.ok()) << created.error().text();
    // The reference points into created, which has to stay alive while s is used.
    SymbolState& s = created.value();
    ASSERT_EQ(s.slot_count(), 3u);
    EXPECT_EQ(s.slot_key(0), "Sma(2)");
    EXPECT_EQ(s.slot_key(1), "BollingerBands(3,2)");
    EXPECT_EQ(s.slot_key(2), "Sma(3)");
    // The warm-up of the state is that of its slowest indicator, here 3 candles, and not a sum
    // over the slots.
    EXPECT_EQ(s.warmup(), 3u);

    // After closes 1 and 3, Sma(2) already has the value 2 while the state as a whole is not
    // ready. A slot can thus be read before the others have warmed up.
    s.step(bar(1), {});
    s.step(bar(3), {});
    EXPECT_FALSE(s.ready());
    EXPECT_EQ(s.latest("Sma(2)"), 2.0);
    // An indicator that has not warmed up gives no value, both under its own key and under the key
    // of a field.
    EXPECT_FALSE(s.latest("BollingerBands(3,2)").has_value());
    EXPECT_FALSE(s.latest("BollingerBands(3,2).upper").has_value());

    // With closes 1, 3 and 5 the middle band is their mean, 3, and Sma(2) moves to (3 + 5) / 2 =
    // 4.
    s.step(bar(5), {});
    EXPECT_TRUE(s.ready());
    EXPECT_EQ(s.latest("BollingerBands(3,2).middle"), 3.0);
    // Kept so that the check after the NaN candle can ask for exactly the same value.
    const double upper = *s.latest("BollingerBands(3,2).upper");
    EXPECT_GT(upper, 3.0);

    // A step no indicator can use keeps every stored value and still counts.
    s.step(bar(std::numeric_limits<double>::quiet_NaN()), {});
    // The step count goes up to 4 although the NaN changed no value, so the count cannot be taken
    // as the number of usable candles.
    EXPECT_EQ(s.steps(), 4u);
    EXPECT_EQ(s.latest("Sma(2)"), 4.0);
    EXPECT_EQ(s.latest("BollingerBands(3,2).upper"), upper);
    // An unknown field gives an empty result and not an error, even when the indicator itself has
    // values.
    EXPECT_FALSE(s.latest("BollingerBands(3,2).nope").has_value());

    // One bad feature refuses the whole state, although the Sma before it is fine. The caller gets
    // no partly filled state.
    auto refused = SymbolState::create(std::vector<Feature>{ind("Sma", {14}), ind("Foo", {})});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "unknown indicator: Foo: unknown indicator type: Foo");
}

// The configuration's plan reads each feature by slot index and declared
// output position; an alias, a repeated key and a field the type does not
// have resolve as the key lookup does.
TEST(EngineVectors, PlanReadsByPositionAsTheKeysDo) {
    // The list mixes an alias, a price between indicators, two outputs of one slot and a repeated
    // Sma(2), so that feature positions and slot numbers drift apart.
    const std::vector<Feature> features = {ind("Bollinger", {3, 2}, "lower"), price(PriceField::Close),
                                           ind("Sma", {2}), ind("Bollinger", {3, 2}, "stddev"),
                                           ind("Sma", {2})};
    const VectorPlan plan = VectorPlan::from_features(features);
    // The plan has one entry per feature, in feature order, with the price and the repeated
    // feature included. The slots stay fewer: both Bollinger features read slot 0 and both Sma
    // features slot 1.
    ASSERT_EQ(plan.entries.size(), 5u);
    EXPECT_EQ(plan.entries[0].slot, 0u);
    // The output is a position among the outputs the type declares: lower is at 2 and, below,
    // stddev at 3. Changing the order of a type's declared outputs would break these numbers.
    EXPECT_EQ(plan.entries[0].output, 2u);
    EXPECT_EQ(plan.entries[2].slot, 1u);
    // A feature without a field has no output position, so a marker value says that the slot's own
    // value is to be read.
    EXPECT_EQ(plan.entries[2].output, VectorPlan::kSlotValue);
    EXPECT_EQ(plan.entries[3].slot, 0u);
    EXPECT_EQ(plan.entries[3].output, 3u);
    EXPECT_EQ(plan.entries[4].slot, 1u);

    auto created = SymbolState::create(features);
    ASSERT_TRUE(created.ok()) << created.error().text();
    SymbolState& s = created.value();
    // Four closes are more than the warm-up of 3. The last one is 4, which is the price entry of
    // the vector, and Sma(2) ends at (5 + 4) / 2 = 4.5.
    for (double x : {1.0, 3.0, 5.0, 4.0}) s.step(bar(x), {});
    auto v = symbol_vector(s, plan);
    ASSERT_TRUE(v.has_value());
    // The keys use the alias as the features spell it. The comparison is exact, so reading by
    // position must return the very doubles that the key lookup does.
    EXPECT_EQ(*v, (std::vector<double>{*s.latest("Bollinger(3,2).lower"), 4.0, *s.latest("Sma(2)"),
                                       *s.latest("Bollinger(3,2).stddev"), *s.latest("Sma(2)")}));

    // A field its type does not have: no vector, as the key lookup gives.
    const std::vector<Feature> odd = {ind("Sma", {2}), ind("BollingerBands", {3, 2}, "nope"), ind("Sma", {2}, "x")};
    // An unknown field does not fail the making of the plan; the entry gets a marker instead, and
    // the vector is what goes missing later.
    const VectorPlan odd_plan = VectorPlan::from_features(odd);
    EXPECT_EQ(odd_plan.entries[1].output, VectorPlan::kNoOutput);
    EXPECT_EQ(odd_plan.entries[2].output, VectorPlan::kNoOutput);
    auto odd_state = SymbolState::create(odd);
    ASSERT_TRUE(odd_state.ok());
    // Three candles are enough to make the state ready, so the missing vector can be put down to
    // the unknown fields and not to the warm-up.
    for (double x : {1.0, 3.0, 5.0}) odd_state.value().step(bar(x), {});
    EXPECT_TRUE(odd_state.value().ready());
    EXPECT_FALSE(symbol_vector(odd_state.value(), odd_plan).has_value());
}

// step_symbol must look at the feeds before it touches the map. Otherwise a refused step would
// leave a state behind, and the symbol would count as known.
TEST(EngineState, FeedCheckComesBeforeStateCreation) {
    StateMap states;
    const std::vector<Feature> features = {price(PriceField::Close), ind("Vpin", {0.5, 10})};
    // The list is handed over but holds no trades, and such a step is expected to be reported as
    // lacking the trades feed.
    std::vector<TradePrint> none;
    StepFeedsRef feeds;
    feeds.trades = none;
    auto e = step_symbol(states, "BTC", bar(1), feeds, features);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text(), "Vpin needs the trades feed, which this build does not supply");
    EXPECT_TRUE(states.empty());

    const std::vector<Feature> prices = {price(PriceField::Close)};
    // The first call creates the state for X and the later ones reuse it, which is why the count
    // reaches 10. The close of 0 in the first candle is accepted as well.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(step_symbol(states, "X", bar(i), {}, prices).has_value());
    EXPECT_EQ(states.at("X").steps(), 10u);
    // With prices alone there is no indicator to wait for, so the warm-up is 0.
    EXPECT_EQ(states.at("X").warmup(), 0u);
    EXPECT_EQ(states.at("X").last_candle()->close, 9.0);
}

// Values are rounded to eight decimals, with halves going away from zero: 2.5e-8 becomes 3 units
// and not the even 2, and -2.5e-8 becomes -3. The long digits in 3.0000000000000004e-8 belong to
// the expected result, so a way of scaling that gives the plain 3e-8 would fail. Negative values
// that round to nothing, such as -4e-9, show as 0.0 without a sign.
TEST(EngineVectors, RoundingToReportedForm) {
    struct Case {
        double in;
        const char* text;
    };
    const Case cases[] = {
        {3e-8, "3.0000000000000004e-8"}, {-4e-9, "0.0"},      {5e-9, "1e-8"},
        {2.5e-8, "3.0000000000000004e-8"}, {0.123456785, "0.12345679"}, {-0.0, "0.0"},
        {-2.5e-8, "-3.0000000000000004e-8"}, {100.0, "100.0"},
    };
    // The check is on the reply text, because a comparison of doubles would take -0.0 and 0.0 for
    // equal.
    for (const Case& c : cases) EXPECT_EQ(zorvik::reply_number(round_to_1e8(c.in)), c.text) << c.in;
    EXPECT_TRUE(std::isnan(round_to_1e8(std::numeric_limits<double>::quiet_NaN())));
    // Scaling 1.8e300 by 1e8 goes past the largest double, about 1.797e308, and the infinity from
    // that step is what comes back.
    EXPECT_TRUE(std::isinf(round_to_1e8(1.8e300)));
}

// Rows get the names A, B, C and so on in the order given. The letters run out after 26 rows, so
// keep the sets smaller than that.
std::vector<SymbolRow> rows_of(std::vector<std::vector<double>> values) {
    std::vector<SymbolRow> rows;
    char name = 'A';
    for (auto& v : values) rows.push_back(SymbolRow{std::string(1, name++), std::move(v)});
    return rows;
}

// Normalisation works on columns, not on rows, and the expected doubles are exact to the last bit
// where EXPECT_EQ is used.
TEST(EngineVectors, NormalisationAndDistances) {
    auto z = normalize_rows(rows_of({{1.0, 0.1, 7}, {3.0, 0.2, 7}}), Normalization::ZScore);
    // The column 1, 3 has mean 2 and deviation 1, which gives -1 and 1. This is the population
    // form; dividing by n - 1 would give about 0.707. The second column shows the rounding that
    // has to be kept, and the constant 7 becomes 0.0 instead of a division by zero.
    EXPECT_EQ(z[0].values, (std::vector<double>{-1.0, -1.0000000000000002, 0.0}));
    EXPECT_EQ(z[1].values, (std::vector<double>{1.0, 0.9999999999999998, 0.0}));
    auto mm = normalize_rows(rows_of({{5, 1}, {1, 1}, {3, 1}}), Normalization::MinMax);
    // The column 5, 1, 3 has minimum 1 and spread 4, so 3 becomes (3 - 1) / 4 = 0.5. A column
    // without spread becomes 0.0 here too.
    EXPECT_EQ(mm[0].values, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(mm[1].values, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(mm[2].values, (std::vector<double>{0.5, 0.0}));
    // With a single row no column has any spread, so the whole row turns to zeros.
    EXPECT_EQ(normalize_rows(rows_of({{42, -3}}), Normalization::ZScore)[0].values,
              (std::vector<double>{0.0, 0.0}));
    // A constant column whose rounded mean misses the value (3 x 0.1) and one
    // mixing the zeros' signs stay 0.0 in every row.
    auto k = normalize_rows(rows_of({{0.1, 0.0, 1}, {0.1, -0.0, 2}, {0.1, 0.0, 3}}), Normalization::ZScore);
    EXPECT_EQ(k[0].values[0], 0.0);
    EXPECT_EQ(k[1].values[1], 0.0);
    EXPECT_EQ(k[2].values[2], 1.224744871391589);
    // EXPECT_EQ takes -0.0 for 0.0, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(k[0].values[0]) || std::signbit(k[1].values[1]));
    // Rows as long as the first: a missing cell reads as 0.0, an extra one
    // is left out; the values in place come out the same.
    auto ragged = normalize_rows(rows_of({{1, 2}, {3}, {5, 6, 7}}), Normalization::ZScore);
    // In the second column the short row counts as 0, so the values are 2, 0 and 6 with mean 8/3.
    // Leaving the missing cell out of the mean would change all three results.
    EXPECT_EQ(ragged[0].values, (std::vector<double>{-1.224744871391589, -0.26726124191242434}));
    EXPECT_EQ(ragged[1].values, (std::vector<double>{0.0, -1.0690449676496976}));
    EXPECT_EQ(ragged[2].values, (std::vector<double>{1.224744871391589, 1.336306209562122}));
    // The same data as one block, row after row: the missing cell is written as 0 and the extra 7
    // is left out. normalize_matrix changes the block in place.
    std::vector<double> flat{1, 2, 3, 0, 5, 6};
    normalize_matrix(flat.data(), 3, 2, Normalization::ZScore);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(std::vector<double>(flat.begin() + 2 * r, flat.begin() + 2 * r + 2), ragged[r].values);
    }

    // A row of zeros has no direction, so its cosine distance is set to 1.0; 0 / 0 would give NaN.
    // Two empty rows are treated the same way.
    const std::vector<double> zero{0, 0}, a{1, 2}, b{2, 4}, c{4, 6};
    EXPECT_EQ(row_distance(Metric::Cosine, zero, a), 1.0);
    EXPECT_EQ(row_distance(Metric::Cosine, {}, {}), 1.0);
    // Parallel rows have distance 0 in theory, but the square roots may leave a rounding error,
    // hence the tolerance.
    EXPECT_NEAR(row_distance(Metric::Cosine, a, b), 0.0, 1e-15);
    // The differences are 3 and 4, which gives 5. With rows of unequal length just the cells both
    // have are compared, so the next line gives 4 - 1 = 3, and an empty row is at distance 0 from
    // anything.
    EXPECT_EQ(row_distance(Metric::Euclid, a, c), 5.0);
    EXPECT_EQ(row_distance(Metric::Euclid, a, std::vector<double>{4}), 3.0);  // common prefix
    EXPECT_EQ(row_distance(Metric::Euclid, {}, a), 0.0);
}

// Symbols fed one candle each on a price-only configuration, so each row is the close.
struct Market {
    RevevoSpec spec;
    StateMap states;
    // The map passes the symbols in name order. The price-only features have no warm-up, so one
    // candle makes a state ready and its row usable.
    explicit Market(std::map<std::string, double> closes, Metric metric = Metric::Euclid,
                    Normalization norm = Normalization::MinMax) {
        // The features must be set before the loop below, which steps the states with them.
        spec.features = {price(PriceField::Close)};
        // The listed symbols play no part in these analyses: the tests expect results for B, C and
        // others that are present only in the state map.
        spec.symbols = {"A"};
        spec.metric = metric;
        spec.normalize = norm;
        for (auto& [name, close] : closes) step_symbol(states, name, bar(close), {}, spec.features);
    }
};

// Min-max turns the closes 10, 12.5 and 20 into 0, 0.25 and 1, and the distances follow from
// these.
TEST(EngineAnalyses, NeighboursAndAnomalies) {
    Market m({{"A", 10}, {"B", 12.5}, {"C", 20}});
    // Asking for 5 neighbours when there are 2 others gives 2, and the symbol itself is left out.
    auto nn = nearest_neighbors(m.spec, m.states, "A", 5);
    ASSERT_TRUE(nn.ok());
    ASSERT_EQ(nn->size(), 2u);
    EXPECT_EQ((*nn)[0].symbol, "B");
    // Reported distances are rounded, so the expected numbers go through the same rounding before
    // the exact comparison.
    EXPECT_EQ((*nn)[0].distance, round_to_1e8(0.25));
    EXPECT_EQ((*nn)[1].symbol, "C");
    EXPECT_EQ((*nn)[1].distance, round_to_1e8(1.0));
    EXPECT_EQ(nearest_neighbors(m.spec, m.states, "A", 1)->size(), 1u);
    // A count of 0 is valid and gives an empty list, while an unknown symbol gives an error.
    EXPECT_TRUE(nearest_neighbors(m.spec, m.states, "A", 0)->empty());
    EXPECT_EQ(nearest_neighbors(m.spec, m.states, "Z", 1).error().text(), "unknown symbol: Z");

    // The score is the distance to the nearest other row: C is 0.75 away from B, while A and B are
    // 0.25 away from each other. The highest score comes first, and the tie is settled by symbol,
    // A before B.
    auto an = anomaly_scores(m.spec, m.states);
    ASSERT_EQ(an.size(), 3u);
    EXPECT_EQ(an[0].symbol, "C");
    EXPECT_EQ(an[0].score, round_to_1e8(0.75));
    EXPECT_EQ(an[1].score, round_to_1e8(0.25));
    EXPECT_EQ(an[1].symbol, "A");
    EXPECT_EQ(an[2].symbol, "B");
    EXPECT_EQ(an[1].score, an[2].score);

    // A lone symbol has no other row to measure against. Its score is reported as 0.0, although
    // least_distances gives infinity for such a row.
    Market lone({{"Q", 3}});
    auto one = anomaly_scores(lone.spec, lone.states);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].score, 0.0);
    EXPECT_TRUE(nearest_neighbors(lone.spec, lone.states, "Q", 3)->empty());
}

// Comparisons with NaN are false, so a sort by a bare less-than would lack a consistent order. NaN
// has to be placed after the numbers by an explicit rule.
TEST(EngineAnalyses, NaNDistancesSortAfterNumbers) {
    // The first close overflows the column spread: its normalised value is
    // NaN, the other two are equal.
    Market m({{"A", 1.7e308}, {"B", -1.7e308}, {"C", -1.7e308}}, Metric::Euclid, Normalization::ZScore);
    // Seen from B, the equal C is at distance 0 and A at NaN. A stays in the list at the end and
    // is not dropped.
    auto nn = nearest_neighbors(m.spec, m.states, "B", 5);
    ASSERT_TRUE(nn.ok());
    ASSERT_EQ(nn->size(), 2u);
    EXPECT_EQ((*nn)[0].symbol, "C");
    EXPECT_EQ((*nn)[0].distance, 0.0);
    EXPECT_EQ((*nn)[1].symbol, "A");
    EXPECT_TRUE(std::isnan((*nn)[1].distance));
}

TEST(EngineAnalyses, KMeansSeedingAndGroups) {
    SplitMix64 g{0};
    // Pins the generator to its known first output for seed 0. The choice of centroids depends on
    // this sequence, so a change here would change clusters for a given seed.
    EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFULL);

    // The closes run from 0 to 1, so min-max leaves them as they are, and the two pairs have their
    // means at 0.05 and 0.95.
    Market m({{"A", 0}, {"B", 0.1}, {"C", 0.9}, {"D", 1.0}});
    // The pairs lie so far apart that the seed must not matter. The clusters come out ordered by
    // their first member, so A's group is first whichever centroid found it.
    for (uint64_t seed : {0ULL, 1ULL, 24301ULL}) {
        m.spec.seed = seed;
        auto cl = kmeans_clusters(m.spec, m.states, 2);
        ASSERT_EQ(cl.size(), 2u);
        EXPECT_EQ(cl[0].members, (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(cl[0].centroid, std::vector<double>{round_to_1e8(0.05)});
        EXPECT_EQ(cl[1].members, (std::vector<std::string>{"C", "D"}));
        EXPECT_EQ(cl[1].centroid, std::vector<double>{round_to_1e8(0.95)});
    }
    // A k of 0 is raised to one cluster, and below, 99 is lowered to the number of rows, 4.
    auto all = kmeans_clusters(m.spec, m.states, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].members.size(), 4u);
    EXPECT_EQ(kmeans_clusters(m.spec, m.states, 99).size(), 4u);

    // Equal vectors: every further centroid falls back to a copy of row 0
    // (euclid) or is drawn with equal weights (cosine); one cluster either way.
    for (Metric metric : {Metric::Euclid, Metric::Cosine}) {
        // The equal closes become 0.0 under min-max. By euclid the rows are at distance 0, so the
        // total weight is zero. By cosine two zero rows are at distance 1.0, so the weights are
        // equal and a draw takes place.
        Market same({{"X", 2}, {"Y", 2}, {"Z", 2}}, metric);
        auto cl = kmeans_clusters(same.spec, same.states, 3);
        // With equal centroids the tie goes to the first one, so the other two stay empty, and
        // empty clusters are not reported.
        ASSERT_EQ(cl.size(), 1u);
        EXPECT_EQ(cl[0].members.size(), 3u);
        EXPECT_EQ(cl[0].centroid, std::vector<double>{0.0});
    }
}

// The seeding as first written: on a zero total, every row is compared with
// every chosen centroid until one equals none of them.
std::vector<std::vector<double>> seed_by_scan(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed,
                                              std::size_t k_eff) {
    const std::size_t n = rows.size();
    // Row 0 is the first centroid whatever the seed, so rows must not be empty.
    std::vector<std::vector<double>> centroids{rows[0].values};
    SplitMix64 rng{seed};
    // Starting at infinity lets the first distance that is a number below infinity replace the
    // value. A NaN distance fails the less-than test and leaves it as it was.
    std::vector<double> nearest(n, std::numeric_limits<double>::infinity()), weights(n, 0.0);
    while (centroids.size() < k_eff) {
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // It is enough to measure against the newest centroid, because nearest already holds
            // the least distance to the earlier ones.
            const double d = row_distance(metric, rows[i].values, centroids.back());
            if (d < nearest[i]) nearest[i] = d;
            // The weight is the squared distance. For a very small distance, such as 1e-200, the
            // square vanishes to 0, so a zero total does not prove that the rows are equal.
            weights[i] = nearest[i] * nearest[i];
            total += weights[i];
        }
        std::size_t chosen = 0;
        // Written as a negation so that a NaN total takes this branch as well. No random number is
        // drawn here, which leaves the generator where it was for the next centroid.
        if (!(total > 0.0)) {
            for (std::size_t i = 0; i < n; ++i) {
                // Equality is by value: 0.0 equals -0.0, while a row holding a NaN equals nothing,
                // not even its own copy, and so can be picked again. If no row qualifies, chosen
                // stays 0 and row 0 is repeated.
                if (std::none_of(centroids.begin(), centroids.end(),
                                 [&](const std::vector<double>& c) { return c == rows[i].values; })) {
                    chosen = i;
                    break;
                }
            }
        } else {
            // The target falls in the running sum of the weights. With weights 0, 1, 3 and a draw
            // of 0.25 the target is 1: the sums are 0, 1 and 4, and the first one above 1 belongs
            // to row 2.
            const double target = rng.next_unit() * total;
            // The last row is the answer when no sum passes the target. This happens with an
            // infinite total, where both sides are infinite, and can happen through rounding.
            chosen = n - 1;
            double running = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                running += weights[i];
                // The comparison must be strict: with a target of 0, a row of weight 0, which may
                // be a centroid already, would otherwise be picked.
                if (running > target) {
                    chosen = i;
                    break;
                }
            }
        }
        centroids.push_back(rows[chosen].values);
    }
    return centroids;
}

// k-means as first written: row_distance for every pair, one pass over the
// rows per centroid for the sums and for the members.
std::vector<Cluster> kmeans_by_scan(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed, std::size_t k_eff) {
    const std::size_t n = rows.size(), m = rows[0].values.size();
    std::vector<std::vector<double>> centroids = seed_by_scan(rows, metric, seed, k_eff);
    // The start value matches no centroid index, so the first pass counts as a change and the
    // centroids are updated at least once.
    std::vector<std::size_t> assign(n, std::numeric_limits<std::size_t>::max());
    std::vector<double> sum(m);
    // The loop ends when a pass moves no row, or after 100 passes at the latest.
    for (int iter = 0; iter < 100; ++iter) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            double best = std::numeric_limits<double>::infinity();
            std::size_t index = 0;
            for (std::size_t j = 0; j < centroids.size(); ++j) {
                const double d = row_distance(metric, rows[i].values, centroids[j]);
                // The strict comparison gives a tie to the lowest index. A row whose distances are
                // all NaN or infinite keeps index 0.
                if (d < best) {
                    best = d;
                    index = j;
                }
            }
            changed |= index != assign[i];
            assign[i] = index;
        }
        // Leaving before the update keeps the centroids that the final assignment was measured
        // against.
        if (!changed) break;
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            std::fill(sum.begin(), sum.end(), 0.0);
            std::size_t count = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (assign[i] != j) continue;
                // A short row adds just the cells it has but still counts in full in the divisor.
                // The cells 2 and missing therefore average to 1.
                for (std::size_t c = 0; c < std::min(m, rows[i].values.size()); ++c) sum[c] += rows[i].values[c];
                ++count;
            }
            // A centroid without rows stays where it is, which avoids a division by zero and lets
            // it win rows in a later pass.
            if (count == 0) continue;
            // A centroid copied from a short row keeps its length, so just that many cells are
            // updated.
            for (std::size_t c = 0; c < std::min(m, centroids[j].size()); ++c) {
                centroids[j][c] = sum[c] / static_cast<double>(count);
            }
        }
    }
    std::vector<Cluster> out;
    for (std::size_t j = 0; j < centroids.size(); ++j) {
        Cluster cl;
        for (std::size_t i = 0; i < n; ++i) {
            if (assign[i] == j) cl.members.push_back(rows[i].symbol);
        }
        // Besides hiding empty clusters, this guards the sort below, which reads the first member
        // of each one.
        if (cl.members.empty()) continue;
        // Rounding is left to the output, so that the passes work with full precision.
        for (double x : centroids[j]) cl.centroid.push_back(round_to_1e8(x));
        out.push_back(std::move(cl));
    }
    // Symbols compare as text, so a cluster that starts with 10 comes before one that starts with
    // 2.
    std::stable_sort(out.begin(), out.end(),
                     [](const Cluster& a, const Cluster& b) { return a.members.front() < b.members.front(); });
    return out;
}

// Row sets full of repeats (signed zeros, NaN, infinities and values whose
// differences vanish when squared included), at every k for small sets (some
// with rows of differing lengths) and at a few for sets longer than one run
// of distances: the anomaly scores' least distances are the plain scan's,
// the seeding picks the same centroids, and the clustering ends with the
// same groups and centroids, bit for bit, as the plain scans.
TEST(EngineAnalyses, KMeansAndAnomalyMatchPlainScans) {
    // The order matters: a set uses the first kinds entries, so few kinds mean many repeats of
    // plain values, and infinity comes in only when kinds is 9.
    const double pool[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.3, 1e-200, std::nan(""),
                           std::numeric_limits<double>::infinity()};
    SplitMix64 pick{7};
    // Compares the bytes, so 0.0 and -0.0 differ and a NaN matches a NaN of the same bits; == on
    // doubles does the opposite in both cases. Empty rows are skipped because their data pointer
    // may be null.
    auto same_bits = [](const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].size() != b[i].size()) return false;
            if (!a[i].empty() && std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)) != 0) return false;
        }
        return true;
    };
    int fallbacks = 0;
    // Rounds 0 to 399 use small sets and the last 12 use large ones. The round number also serves
    // as the clustering seed.
    for (int round = 0; round < 412; ++round) {
        const bool large = round >= 400;
        // Small sets have 1 to 12 rows and large ones 257 to 656. Small sets may have no columns
        // at all, since m can be 0 there.
        const std::size_t n = large ? 257 + pick.next() % 400 : 1 + pick.next() % 12;
        const std::size_t m = large ? 1 + pick.next() % 3 : pick.next() % 4, kinds = 1 + pick.next() % 9;
        // Each fourth small round has rows of differing lengths, from 0 to m cells.
        const bool ragged = !large && round % 4 == 0;
        std::vector<SymbolRow> rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            rows[i].symbol = std::to_string(i);
            const std::size_t len = ragged ? pick.next() % (m + 1) : m;
            for (std::size_t c = 0; c < len; ++c) {
                // Large sets also draw small integers, so that they hold
                // more distinct rows than one run.
                const uint64_t r = pick.next();
                // In a large set two draws in three become an integer from 0 to 39: r = 121 leaves
                // 1 when divided by 3 and gives 121 % 40 = 1. Otherwise the pool is used, with r /
                // 3 as the index source because r % 3 may already be spent: r = 21 with 5 kinds
                // gives 7 % 5 = 2, the value 1.0.
                rows[i].values.push_back(large && r % 3 ? static_cast<double>(r % 40) : pool[r / 3 % kinds]);
            }
        }
        std::vector<std::size_t> ks;
        for (std::size_t k = 1; k <= n; ++k) {
            // Running each k on a large set would take too long to be useful, so it gets 1, 2, n
            // and, where there are enough rows, 300.
            if (!large || k <= 2 || k == 300 || k == n) ks.push_back(k);
        }
        for (Metric metric : {Metric::Euclid, Metric::Cosine}) {
            const std::vector<double> least = least_distances(rows, metric);
            for (std::size_t i = 0; i < n; ++i) {
                double plain = std::numeric_limits<double>::infinity();
                for (std::size_t j = 0; j < n; ++j) {
                    // For the row itself d is set to the current minimum, which cannot be less
                    // than itself, so the row is skipped. With a single row the minimum stays
                    // infinite, and least_distances must return that as well.
                    const double d = j == i ? plain : row_distance(metric, rows[i].values, rows[j].values);
                    if (d < plain) plain = d;
                }
                ASSERT_EQ(least[i], plain) << "round " << round;
            }
            for (std::size_t k : ks) {
                // The seeding is compared before the clustering, so a wrong pick shows up here and
                // not as a puzzling difference in the groups.
                const auto expected = seed_by_scan(rows, metric, round, k);
                ASSERT_TRUE(same_bits(seed_centroids(rows, metric, round, k), expected)) << "round " << round;
                const auto clusters = kmeans_rows(rows, metric, round, k), plain = kmeans_by_scan(rows, metric, round, k);
                ASSERT_EQ(clusters.size(), plain.size()) << "round " << round;
                for (std::size_t c = 0; c < plain.size(); ++c) {
                    EXPECT_EQ(clusters[c].members, plain[c].members) << "round " << round;
                    // Wrapping a centroid in a one-row list lets the same bit comparison serve for
                    // it.
                    EXPECT_TRUE(same_bits({clusters[c].centroid}, {plain[c].centroid})) << "round " << round;
                }
                // Counts runs that end on a copy of row 0, the mark of the fallback. With k = 1
                // the last centroid is row 0 anyway, so those runs are left out.
                fallbacks += k > 1 && expected.back() == rows[0].values;
            }
        }
    }
    EXPECT_GT(fallbacks, 100);  // the zero-total path was taken
}

// Equal scores go by symbol, whatever order the rows come in.
TEST(EngineAnalyses, AnomalyTiesGoBySymbolInAnyRowOrder) {
    // Four rows lie 1 apart and so tie at a score of 1, while e is 7 away from its nearest row, d.
    // The rows come in as c, a, d, b, so an order left over from the input would fail.
    const std::vector<SymbolRow> rows = {{"c", {0.0}}, {"a", {1.0}}, {"d", {3.0}}, {"b", {2.0}}, {"e", {10.0}}};
    std::vector<std::string> order;
    for (const AnomalyScore& a : anomaly_rows(rows, Metric::Euclid, true)) order.push_back(a.symbol);
    EXPECT_EQ(order, (std::vector<std::string>{"e", "a", "b", "c", "d"}));
}

// The pruned "euclid" paths (the k-d tree of the anomaly scores, the bounds
// that keep k-means assignments) against the plain scans, bit for bit, over
// sets made to trip them: repeats and all-equal rows (ties at zero), rows on
// a grid (ties at every distance), neighbours one unit in the last place
// apart, tight clusters far apart, squares that vanish below the least
// double, one and two rows, one feature and a hundred; and sets the pruned
// paths leave to the plain ones (a NaN, values too large to square).
TEST(EngineAnalyses, PrunedEuclidPathsMatchPlainScans) {
    SplitMix64 rng{11};
    // Makes normally distributed numbers from two uniform ones by the Box-Muller formula. The tiny
    // addition of 2 to the power -54 keeps u above 0, where the logarithm would be infinite.
    auto normal = [&] {
        const double u = rng.next_unit() + 0x1.0p-54, v = rng.next_unit();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    };
    // Cells are filled row by row, so a value function that draws from rng does so in a fixed
    // order.
    auto make = [&](std::size_t n, std::size_t m, auto value) {
        std::vector<SymbolRow> rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            rows[i].symbol = std::to_string(i);
            for (std::size_t c = 0; c < m; ++c) rows[i].values.push_back(value(i, c));
        }
        return rows;
    };
    struct Case {
        const char* name;
        std::vector<SymbolRow> rows;
    };
    // Twenty centres of three coordinates, stored one after the other. They are spread about 1000
    // units while the rows scatter by about 1, which gives tight groups far apart.
    std::vector<double> centres(20 * 3);
    for (double& x : centres) x = 1000.0 * normal();
    // The cases are built from top to bottom and share one generator, so adding a drawing case in
    // the middle changes the data of those after it. The repeats case has 900 rows but at most 27
    // distinct ones. Values near 1e-160 have squares near 1e-320, below the normal range of a
    // double, and values near 1e200 have squares that overflow.
    const std::vector<Case> cases = {
        {"one row", make(1, 3, [&](std::size_t, std::size_t) { return normal(); })},
        {"two rows", make(2, 3, [&](std::size_t, std::size_t) { return normal(); })},
        {"all equal", make(300, 4, [](std::size_t, std::size_t c) { return 0.25 * static_cast<double>(c); })},
        {"repeats", make(900, 3, [&](std::size_t, std::size_t) { return static_cast<double>(rng.next() % 3); })},
        {"grid", make(1000, 2, [](std::size_t i, std::size_t c) { return static_cast<double>(c ? i / 40 : i % 40); })},
        {"units in the last place apart", make(600, 2, [](std::size_t i, std::size_t c) {
             double x = c == 0 ? 1.0 : 3.0;
             // Column 0 climbs i % 50 steps up from 1 and column 1 climbs i / 50 % 3 steps up from
             // 3. Row 173 is 23 steps up in the first and 0 in the second. The pattern repeats
             // after 150 rows, so each point occurs four times in the 600.
             for (std::size_t k = 0; k < (c == 0 ? i % 50 : i / 50 % 3); ++k) x = std::nextafter(x, 4.0);
             return x;
         })},
        {"clusters", make(3000, 3, [&](std::size_t i, std::size_t c) { return centres[(i % 20) * 3 + c] + normal(); })},
        {"gaussian, one feature", make(2000, 1, [&](std::size_t, std::size_t) { return normal(); })},
        {"gaussian, ten features", make(4000, 10, [&](std::size_t, std::size_t) { return normal(); })},
        {"gaussian, a hundred features", make(400, 100, [&](std::size_t, std::size_t) { return normal(); })},
        {"vanishing squares", make(500, 3, [&](std::size_t, std::size_t) { return 1e-160 * normal(); })},
        {"a NaN row", make(300, 2, [&](std::size_t i, std::size_t) { return i == 7 ? std::nan("") : normal(); })},
        {"too large to square", make(300, 2, [&](std::size_t i, std::size_t) { return (i % 2 ? 1e200 : 1.0) * normal(); })},
    };
    for (const Case& tc : cases) {
        // Adds the case name to failure messages, which would otherwise give just a row or k.
        SCOPED_TRACE(tc.name);
        const std::vector<SymbolRow>& rows = tc.rows;
        const std::size_t n = rows.size();
        const std::vector<double> least = least_distances(rows, Metric::Euclid);
        for (std::size_t i = 0; i < n; ++i) {
            double plain = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < n; ++j) {
                const double d = j == i ? plain : row_distance(Metric::Euclid, rows[i].values, rows[j].values);
                if (d < plain) plain = d;
            }
            // A byte comparison, so a result that differs in the last place or in the sign of a
            // zero fails.
            ASSERT_EQ(std::memcmp(&least[i], &plain, sizeof plain), 0) << "row " << i << ": " << least[i] << " vs " << plain;
        }
        // Each k doubles as the seed, so the runs also differ in their random draws.
        for (std::size_t k : {1, 2, 8, 33}) {
            if (k > n) continue;
            const auto clusters = kmeans_rows(rows, Metric::Euclid, k, k), plain = kmeans_by_scan(rows, Metric::Euclid, k, k);
            ASSERT_EQ(clusters.size(), plain.size()) << "k " << k;
            for (std::size_t c = 0; c < plain.size(); ++c) {
                EXPECT_EQ(clusters[c].members, plain[c].members) << "k " << k;
                // The sizes must agree before the bytes are compared, since memcmp reads the
                // length of the plain centroid from both.
                ASSERT_EQ(clusters[c].centroid.size(), plain[c].centroid.size());
                EXPECT_EQ(std::memcmp(clusters[c].centroid.data(), plain[c].centroid.data(),
                                      plain[c].centroid.size() * sizeof(double)),
                          0)
                    << "k " << k;
            }
        }
    }
}

}  // namespace
