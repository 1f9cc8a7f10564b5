// Single-bar price transforms and Heikin-Ashi candles.
#include "type_helpers.h"

namespace zorvik::testing {
namespace {

// Feeds hand-made bars into indicators built by name and compares the results with values worked
// out in the tests. A step returns an optional, which is empty for a refused bar or one inside the
// warm-up, and further outputs are then read by name from the same indicator. The Heikin-Ashi
// tests depend on bar order, because a candle's open is built from the candle before it.
TEST(Transforms, SingleBarValues) {
    struct Case {
        const char* name;
        Candle bar;
        double want;
    };
    // For the bar 10/14/9/11 the range is 5 and the body is 1, hence 0.2. WeightedClose counts the
    // close twice: (14 + 9 + 2 * 11) / 4 = 11.25. A zero range or zero open would divide by zero,
    // so those ratios are defined as 0.0.
    const Case cases[] = {
        {"WickRatio", ohlc(10, 14, 9, 11), 0.4},  // (3 - 1) / 5
        {"BodySizePct", ohlc(10, 14, 9, 11), 0.2},
        {"TypicalPrice", ohlc(10, 14, 9, 11), (14.0 + 9.0 + 11.0) / 3.0},
        {"MedianPrice", ohlc(10, 14, 9, 11), 11.5},
        {"WeightedClose", ohlc(10, 14, 9, 11), 11.25},
        {"AvgPrice", ohlc(10, 14, 9, 11), 11.0},
        {"CloseVsOpen", ohlc(100, 110, 100, 110), 0.1},
        {"CloseVsOpen", ohlc(0, 1, 0, 0.5), 0.0},  // zero open
        {"WickRatio", flat_bar(5), 0.0},               // doji: zero range
        {"BodySizePct", flat_bar(5), 0.0},
        {"TypicalPrice", flat_bar(5), 5.0},
        {"AvgPrice", flat_bar(5), 5.0},
        {"WeightedClose", flat_bar(5), 5.0},
        // No overflow of the sum near the largest double.
        {"MedianPrice", ohlc(1.65e308, 1.7e308, 1.6e308, 1.65e308), 1.7e308 * 0.5 + 1.6e308 * 0.5},
    };
    for (const Case& c : cases) {
        auto ind = make(c.name, {});
        auto v = step(*ind, c.bar);
        ASSERT_TRUE(v) << c.name;
        EXPECT_DOUBLE_EQ(*v, c.want) << c.name;
        EXPECT_TRUE(std::isfinite(*v)) << c.name;
    }
}

TEST(Transforms, BarChecksRefuseAndNegativeZeroVolumePasses) {
    for (const char* name : {"TypicalPrice", "MedianPrice", "WeightedClose", "AvgPrice", "CloseVsOpen", "BodySizePct",
                             "WickRatio", "HeikinAshi"}) {
        auto ind = make(name, {});
        EXPECT_FALSE(step(*ind, ohlc(10, 11, 9, 10, -1.0))) << name;
        EXPECT_FALSE(step(*ind, ohlc(10, 10.5, 9, 11))) << name;  // high below close
        // Negative zero compares equal to zero, so it does not count as a negative volume.
        EXPECT_TRUE(step(*ind, ohlc(10, 11, 9, 10, -0.0))) << name;
    }
}

TEST(Transforms, HeikinAshiChainSkipsInvalidBars) {
    auto ind = make("HeikinAshi", {});
    EXPECT_EQ(step(*ind, ohlc(10, 12, 9, 11)), 10.5);
    EXPECT_EQ(out(*ind, "close"), 10.5);
    EXPECT_EQ(out(*ind, "high"), 12);
    EXPECT_EQ(out(*ind, "low"), 9);
    EXPECT_FALSE(step(*ind, invalid_bar()));
    // The step returns the candle's open, here (10.5 + 10.5) / 2 from the previous candle's open
    // and close. The refused bar in between leaves that stored candle untouched.
    EXPECT_EQ(step(*ind, ohlc(11, 13, 10, 12)), 10.5);
    EXPECT_EQ(out(*ind, "open"), 10.5);
    // (11 + 13 + 10 + 12) / 4 = 11.5, from the current bar alone.
    EXPECT_EQ(out(*ind, "close"), 11.5);
    EXPECT_EQ(out(*ind, "high"), 13);
    EXPECT_EQ(out(*ind, "low"), 10);
}

TEST(Transforms, SmoothedHeikinAshi) {
    // Period 1 is the plain chain, bit for bit.
    auto plain = make("HeikinAshi", {});
    auto smooth = make("SmoothedHeikinAshi", {1});
    for (const Candle& c : wavy(60)) {
        auto a = step(*plain, c);
        auto b = step(*smooth, c);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
        for (const char* f : {"open", "high", "low", "close"}) EXPECT_EQ(out(*plain, f), out(*smooth, f)) << f;
    }
    // Period 3: the first candle opens at the midpoint of the mean open and
    // the mean close.
    auto p3 = make("SmoothedHeikinAshi", {3});
    EXPECT_EQ(p3->warmup_period(), 3u);
    EXPECT_FALSE(step(*p3, ohlc(10, 12, 9, 11)));
    EXPECT_FALSE(step(*p3, ohlc(11, 13, 10, 12)));
    auto v = step(*p3, ohlc(12, 15, 11, 14));
    ASSERT_TRUE(v);
    // The sums are grouped in arrival order because the comparison below is exact, and another
    // order could round differently.
    double so = ((10.0 + 11.0) + 12.0) / 3.0;
    double sc = ((11.0 + 12.0) + 14.0) / 3.0;
    EXPECT_EQ(*v, (so + sc) * 0.5);
    // The fraction 1e-20 is positive but counts as a period of zero.
    EXPECT_EQ(refusal("SmoothedHeikinAshi", {1e-20}),
              "invalid parameters for indicator SmoothedHeikinAshi: period must be greater than zero");
    EXPECT_EQ(refusal("SmoothedHeikinAshi", {16777217}),
              "invalid parameters for indicator SmoothedHeikinAshi: invalid period: period exceeds the maximum "
              "supported window length (see MAX_PERIOD)");
}

}  // namespace
}  // namespace zorvik::testing
