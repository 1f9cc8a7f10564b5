// Trade-flow and order-book measures: values worked out by hand on small
// lists of trades and books.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::make;
using testing::refusal;

TradePrint trade(double price, double size, Side side) { return TradePrint{price, size, side, 0}; }
const Side B = Side::Buy;
const Side S = Side::Sell;

OrderBook book(std::vector<Level> bids, std::vector<Level> asks) { return OrderBook{std::move(bids), std::move(asks)}; }

// One step with the given trades and book (nullptr for none), close 100.
std::optional<double> feed(StreamingIndicator& ind, const std::vector<TradePrint>& trades,
                           const OrderBook* ob = nullptr, double close = 100.0) {
    Candle c = testing::flat_bar(close);
    StepInput in;
    in.candle = &c;
    in.trades = trades;
    in.orderbook = ob;
    return ind.update(in);
}

TEST(TradeFlow, ValuesOfTradeLists) {
    const std::vector<TradePrint> three = {trade(10, 2, B), trade(10, 5, S), trade(10, 1.5, S)};
    EXPECT_EQ(*feed(*make("SignedVolume", {}), three), -1.5);
    auto cvd = make("CumulativeVolumeDelta", {});
    EXPECT_EQ(*feed(*cvd, three), -4.5);
    EXPECT_EQ(*feed(*cvd, {trade(10, 4, B)}), -0.5);

    EXPECT_EQ(*feed(*make("TradeImbalance", {2}), {trade(1, 1, B), trade(1, 3, B)}), 1.0);
    EXPECT_EQ(*feed(*make("TradeImbalance", {2}), {trade(1, 0, B), trade(1, 0, S)}), 0.0);

    EXPECT_EQ(*feed(*make("TradeSignAutocorrelation", {4}), {trade(1, 1, B), trade(1, 1, S), trade(1, 1, B), trade(1, 1, S)}), -1.0);
    EXPECT_EQ(*feed(*make("TradeSignAutocorrelation", {3}), {trade(1, 1, S), trade(1, 1, S), trade(1, 1, S)}), 1.0);

    // PIN: 3 buys and 1 sell in a window of 4.
    EXPECT_EQ(*feed(*make("Pin", {4}), {trade(1, 1, B), trade(1, 1, B), trade(1, 1, S), trade(1, 1, B)}), 0.5);
}

TEST(TradeFlow, EmptyTradeListChangesNothing) {
    auto cvd = make("CumulativeVolumeDelta", {});
    EXPECT_EQ(*feed(*cvd, {trade(10, 2, B)}), 2.0);
    EXPECT_FALSE(feed(*cvd, {}));
    EXPECT_EQ(*feed(*cvd, {trade(10, 1, B)}), 3.0);
}

TEST(TradeFlow, TradeImbalanceWindowOfZeroSizesIsExactlyZero) {
    // A huge buy leaves the window; the running sums alone would keep a
    // rounding residue, but a window of zero sizes reports exactly 0.
    auto ti = make("TradeImbalance", {2});
    feed(*ti, {trade(1, 1e20, B), trade(1, 1, S)});
    EXPECT_EQ(*feed(*ti, {trade(1, 0, B), trade(1, 0, S)}), 0.0);
}

TEST(TradeFlow, VpinBuckets) {
    auto v = make("Vpin", {10, 2});
    EXPECT_FALSE(feed(*v, {trade(1, 5, B)}));   // half a bucket
    EXPECT_FALSE(feed(*v, {trade(1, 5, S)}));   // bucket 1 closes: imbalance 0
    EXPECT_EQ(*feed(*v, {trade(1, 10, B)}), 0.5);  // bucket 2: imbalance 10 -> (0 + 10) / 20
    EXPECT_EQ(*feed(*make("Vpin", {10, 2}), {trade(1, 20, B)}), 1.0);
    // A trade far beyond the window keeps only the last buckets and a partial
    // one holding fmod(size - room, V): one more buy of 3 closes that bucket.
    auto big = make("Vpin", {10, 2});
    EXPECT_EQ(*feed(*big, {trade(1, 1007, B)}), 1.0);
    EXPECT_EQ(*feed(*big, {trade(1, 3, S)}), (10.0 + 4.0) / 20.0);
}

TEST(TradeFlow, AmihudAndRoll) {
    auto am = make("AmihudIlliquidity", {1});
    EXPECT_FALSE(feed(*am, {trade(100, 1, B)}));
    const double x = std::fabs(std::log(110.0 / 100.0)) / (110.0 * 2.0);
    EXPECT_DOUBLE_EQ(*feed(*am, {trade(110, 2, B)}), x);
    EXPECT_DOUBLE_EQ(*feed(*am, {trade(120, 0, B)}), x);  // zero size repeats the last value

    // Alternating changes +1, -1, +1: a negative serial covariance.
    auto roll = make("RollMeasure", {3});
    auto r = feed(*roll, {trade(10, 1, B), trade(11, 1, S), trade(10, 1, B), trade(11, 1, S)});
    const double mean = 1.0 / 3.0, cov = ((1 - mean) * (-1 - mean) + (-1 - mean) * (1 - mean)) / 2.0;
    EXPECT_DOUBLE_EQ(*r, 2.0 * std::sqrt(-cov));
    EXPECT_EQ(*feed(*make("RollMeasure", {3}), {trade(10, 1, B), trade(11, 1, B), trade(12, 1, B), trade(13, 1, B)}), 0.0);
}

TEST(OrderBook, DepthMeasures) {
    const OrderBook ob = book({{99, 3}, {98, 1}, {97, 4}}, {{101, 1}, {102, 2}});
    EXPECT_EQ(*feed(*make("OrderBookImbalanceTop1", {}), {}, &ob), 0.5);
    EXPECT_EQ(*feed(*make("OrderBookImbalanceTopN", {2}), {}, &ob), (4.0 - 3.0) / 7.0);
    EXPECT_EQ(*feed(*make("OrderBookImbalanceTopN", {9}), {}, &ob), (8.0 - 3.0) / 11.0);
    EXPECT_EQ(*feed(*make("OrderBookImbalanceFull", {}), {}, &ob), (8.0 - 3.0) / 11.0);
    EXPECT_EQ(*feed(*make("Microprice", {}), {}, &ob), (3 * 101.0 + 99 * 1.0) / 4.0);
    EXPECT_EQ(*feed(*make("QuotedSpread", {}), {}, &ob), 2.0 / 100.0 * 10000.0);
    const OrderBook zero = book({{99, 0}}, {{101, 0}});
    EXPECT_EQ(*feed(*make("Microprice", {}), {}, &zero), 100.0);
    EXPECT_EQ(*feed(*make("OrderBookImbalanceTop1", {}), {}, &zero), 0.0);
    // A single ask level: no slope.
    const OrderBook one_ask = book({{99, 1}, {98, 2}}, {{101, 1}});
    EXPECT_EQ(*feed(*make("DepthSlope", {}), {}, &one_ask), 0.0);
    // Two levels a side at distances 1 and 2: cumulative depth 1 -> 3 and
    // 1 -> 2 gives slopes 2 and 1.
    const OrderBook two = book({{99, 1}, {98, 2}}, {{101, 1}, {102, 1}});
    EXPECT_EQ(*feed(*make("DepthSlope", {}), {}, &two), 1.5);
    // Without a book: nothing.
    EXPECT_FALSE(feed(*make("QuotedSpread", {}), {}, nullptr));
}

TEST(OrderBook, OrderFlowImbalance) {
    auto ofi = make("OrderFlowImbalance", {2});
    const OrderBook a = book({{99, 3}}, {{101, 2}});
    const OrderBook b = book({{99.5, 4}}, {{101, 5}});
    EXPECT_FALSE(feed(*ofi, {}, &a));
    EXPECT_FALSE(feed(*ofi, {}, &a));  // unchanged book: e = 0
    // Bid up: +4; ask unchanged: -(5 - 2).
    EXPECT_EQ(*feed(*ofi, {}, &b), 0.0 + (4.0 - 3.0));
}

TEST(OrderBook, TradesAgainstTheMid) {
    const OrderBook ob = book({{99, 1}}, {{101, 1}});
    EXPECT_EQ(*feed(*make("EffectiveSpread", {}), {trade(100, 1, B)}, &ob), 0.0);
    EXPECT_EQ(*feed(*make("EffectiveSpread", {}), {trade(101, 1, B)}, &ob), 2.0 * 1.0 / 100.0 * 10000.0);
    // Without a book the close (here 50) is the mid.
    EXPECT_EQ(*feed(*make("EffectiveSpread", {}), {trade(49, 1, S)}, nullptr, 50.0), 2.0 * -1.0 * -1.0 / 50.0 * 10000.0);

    // Realized spread with horizon 1: the second trade gives the first's
    // spread against the second's mid.
    auto rs = make("RealizedSpread", {1});
    EXPECT_FALSE(feed(*rs, {trade(101, 1, B)}, &ob));
    const OrderBook later = book({{101, 1}}, {{103, 1}});
    EXPECT_EQ(*feed(*rs, {trade(102, 1, S)}, &later), 2.0 * 1.0 * (101.0 - 102.0) / 100.0 * 10000.0);

    // Kyle's lambda with equal signed sizes: no variance, 0.
    auto kl = make("KylesLambda", {2});
    EXPECT_FALSE(feed(*kl, {trade(100, 1, B)}, &ob));
    feed(*kl, {trade(100, 1, B)}, &later);
    EXPECT_EQ(*feed(*kl, {trade(100, 1, B)}, &ob), 0.0);
}

TEST(OrderFlowParameters, Refusals) {
    struct Case {
        const char* type;
        std::vector<double> params;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"KylesLambda", {1}, "invalid period: kyle's lambda needs window >= 2"},
        {"KylesLambda", {1e-300}, "invalid period: kyle's lambda needs window >= 2"},
        {"RollMeasure", {2}, "invalid period: Roll measure needs period >= 3"},
        {"TradeSignAutocorrelation", {1}, "invalid period: trade-sign autocorrelation needs period >= 2"},
        {"Vpin", {0, 10}, "invalid parameter: VPIN bucket_volume must be finite and positive"},
        {"Vpin", {0, 1e-300}, "period must be greater than zero"},
        {"Vpin", {}, "missing parameter #0"},
        {"RealizedSpread", {16777217},
         "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.type, c.params), std::string("invalid parameters for indicator ") + c.type + ": " + c.text);
}

}  // namespace
}  // namespace zorvik
