// Pivot levels, Fibonacci swing tools, Murrey lines, the pitchfork and the
// price-line signals: values worked out by hand on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::candle;
using testing::make;
using testing::outputs_of;
using testing::refusal;
using testing::run_bars;
using testing::Series;
using testing::step;

std::vector<std::string> names_of(const StreamingIndicator& ind) {
    std::vector<std::string> v;
    for (const OutputPair& p : ind.outputs()) v.push_back(p.name);
    return v;
}

TEST(Pivots, LevelsOfOneBar) {
    struct Case {
        const char* type;
        double close;
        std::vector<std::pair<std::string, double>> levels;  // in output order
    };
    const double pp = 31.0 / 3.0;
    const std::vector<Case> cases = {
        {"ClassicPivots", 11, {{"pp", pp}, {"r1", (pp + pp) - 8}, {"r2", 4 + pp}, {"r3", 12 + ((pp - 8) + (pp - 8))},
                               {"s1", (pp + pp) - 12}, {"s2", pp - 4}, {"s3", 8 - ((12 - pp) + (12 - pp))}}},
        {"WoodiePivots", 11, {{"pp", 10.5}, {"r1", 13}, {"r2", 14.5}, {"s1", 9}, {"s2", 6.5}}},
        {"FibonacciPivots", 11, {{"pp", pp}, {"r1", 4 * 0.382 + pp}, {"r2", 4 * 0.618 + pp}, {"r3", 4 + pp},
                                 {"s1", pp - 4 * 0.382}, {"s2", pp - 4 * 0.618}, {"s3", pp - 4}}},
        {"Camarilla", 11, {{"pp", pp}, {"r1", 11 + 4.4 / 12}, {"r2", 11 + 4.4 / 6}, {"r3", 12.1}, {"r4", 13.2},
                           {"s1", 11 - 4.4 / 12}, {"s2", 11 - 4.4 / 6}, {"s3", 9.9}, {"s4", 8.8}}},
        {"DemarkPivots", 11, {{"pp", 10.75}, {"r1", 13.5}, {"s1", 9.5}}},  // close above open: X 43
        {"DemarkPivots", 10, {{"pp", 10}, {"r1", 12}, {"s1", 8}}},         // close equal to open: X 40
        {"DemarkPivots", 9, {{"pp", 9.25}, {"r1", 10.5}, {"s1", 6.5}}},    // close below open: X 37
        {"CentralPivotRange", 11, {{"pivot", pp}, {"tc", (pp + pp) - 10}, {"bc", 10}}},
        {"CentralPivotRange", 9, {{"pivot", 29.0 / 3.0}, {"tc", 10}, {"bc", (29.0 / 3.0 + 29.0 / 3.0) - 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " close " + std::to_string(c.close));
        auto ind = make(c.type, {});
        auto v = step(*ind, candle(10, 12, 8, c.close));
        ASSERT_TRUE(v);
        std::vector<std::string> names;
        for (const auto& [name, level] : c.levels) names.push_back(name);
        EXPECT_EQ(names_of(*ind), names);
        auto out = outputs_of(*ind);
        for (const auto& [name, level] : c.levels) EXPECT_NEAR(out[name], level, 1e-12) << name;
        EXPECT_EQ(*v, ind->outputs()[0].value);
    }
}

TEST(Pivots, InvalidBarKeepsTheLastLevels) {
    auto ind = make("ClassicPivots", {});
    ASSERT_TRUE(step(*ind, candle(10, 12, 8, 11)));
    auto before = outputs_of(*ind);
    EXPECT_FALSE(step(*ind, candle(10, 8, 12, 11)));  // high below low
    EXPECT_EQ(outputs_of(*ind), before);
}

// Highs rise from 90 to 100, fall to a low of 80 (confirming the high 100),
// then rise to 120 (confirming the low 80); then a dip to 110 confirms 120.
std::vector<Candle> swing_bars() {
    std::vector<Candle> v;
    for (double h : {90.0, 95.0, 100.0}) v.push_back(candle(h - 1, h, h - 2, h - 1));
    for (double l : {94.0, 85.0, 80.0}) v.push_back(candle(l + 1, l + 2, l, l + 1));
    for (double h : {88.0, 100.0, 120.0}) v.push_back(candle(h - 1, h, h - 2, h - 1));
    v.push_back(candle(111, 115, 110, 111));
    return v;
}

TEST(FibTools, LevelsFromTheLastSwings) {
    // Kept swings: 100 (high), 80 (low), 120 (high, newest).
    auto bars = swing_bars();
    struct Case {
        const char* type;
        std::vector<std::pair<std::string, double>> levels;
    };
    const std::vector<Case> cases = {
        // Last two swings 80 then 120.
        {"FibRetracement", {{"level_0", 120}, {"level_236", 120 + (-40) * 0.236}, {"level_500", 100},
                            {"level_1000", 80}}},
        {"FibExtension", {{"level_1272", 80 + 40 * 1.272}, {"level_2000", 160}, {"level_2618", 80 + 40 * 2.618}}},
        {"GoldenPocket", {{"low", 120 + (-40) * 0.65}, {"high", 120 + (-40) * 0.618}}},
        // Three swings: leg 80 - 100 = -20 projected from 120.
        {"FibProjection", {{"level_618", 120 - 20 * 0.618}, {"level_1000", 100}, {"level_1618", 120 - 20 * 1.618}}},
        // The widest leg is 80 -> 120.
        {"AutoFib", {{"level_0", 120}, {"level_1000", 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto ind = make(c.type, {});
        Series s = run_bars(*ind, bars);
        ASSERT_TRUE(s.back());
        auto out = outputs_of(*ind);
        for (const auto& [name, level] : c.levels) EXPECT_NEAR(out[name], level, 1e-9) << name;
    }
}

TEST(FibTools, NothingBeforeTheSwingsAreConfirmed) {
    // Lows never reach 95% of the running high: no swing, no value.
    for (const char* type : {"FibRetracement", "FibTimeZones", "FibConfluence", "FibFan"}) {
        auto ind = make(type, {});
        for (int i = 0; i < 50; ++i) {
            const double h = 100 + i;
            EXPECT_FALSE(step(*ind, candle(h - 1, h, h - 2, h - 1))) << type;
        }
    }
}

TEST(FibTools, TimeZonesCountBarsSinceTheNewestSwing) {
    auto ind = make("FibTimeZones", {});
    // Confirm the high 100 on bar 3 (low 94 <= 95); the low candidate 94
    // then keeps falling, so the newest swing stays the high at bar 2.
    std::vector<Candle> bars = {candle(89, 90, 88, 89), candle(94, 95, 93, 94), candle(99, 100, 98, 99)};
    for (const Candle& c : bars) EXPECT_FALSE(step(*ind, c));
    const double on[] = {1, 1, 1, 0, 1, 0, 0, 1};  // e = 1 ... 8 bars after the swing at bar 2
    const double next[] = {1, 1, 2, 1, 3, 2, 1, 5};
    for (int e = 1; e <= 8; ++e) {
        const double l = 95 - e;  // falling lows: no new swing
        ASSERT_TRUE(step(*ind, candle(l + 1, l + 2, l, l + 1)));
        auto out = outputs_of(*ind);
        EXPECT_EQ(out["on_zone"], on[e - 1]) << e;
        EXPECT_EQ(out["bars_to_next"], next[e - 1]) << e;
    }
}

TEST(FibTools, FansArcsAndChannelsMoveWithTheBar) {
    auto bars = swing_bars();  // swings 100 @2, 80 @5, 120 @8; current bar 9
    auto fan = make("FibFan", {});
    auto arcs = make("FibArcs", {});
    auto channel = make("FibChannel", {});
    run_bars(*fan, bars);
    run_bars(*arcs, bars);
    run_bars(*channel, bars);
    // Fan from 80 @5 through 120 @8, at bar 9: t = 4 / 3.
    EXPECT_NEAR(outputs_of(*fan)["fan_500"], 80 + (40 * 0.5) * (4.0 / 3.0), 1e-12);
    // Arcs: u = 1 / 3 after the newer swing.
    const double f = std::sqrt(1 - (1.0 / 3) * (1.0 / 3));
    EXPECT_NEAR(outputs_of(*arcs)["arc_500"], 120 + (-40 * 0.5) * f, 1e-12);
    // Channel through 100 @2 and 120 @8: slope 20/6; middle swing 80 @5.
    const double slope = 20.0 / 6.0, base = 100 + slope * 7, offset = 80 - (100 + slope * 3);
    auto ch = outputs_of(*channel);
    EXPECT_NEAR(ch["base"], base, 1e-12);
    EXPECT_NEAR(ch["level_1000"], offset + base, 1e-12);
}

TEST(Murrey, EighthsOfTheWindowRange) {
    auto ind = make("MurreyMathLines", {1});
    ASSERT_TRUE(step(*ind, candle(10, 16, 8, 12)));
    std::vector<double> levels;
    for (const OutputPair& p : ind->outputs()) levels.push_back(p.value);
    EXPECT_EQ(levels, (std::vector<double>{16, 15, 14, 13, 12, 11, 10, 9, 8}));
    EXPECT_EQ(ind->outputs()[0].name, std::string("mm8_8"));

    auto three = make("MurreyMathLines", {3});
    Series s = run_bars(*three, {candle(10, 20, 8, 12), candle(10, 12, 9, 11), candle(10, 11, 9, 10),
                                 candle(10, 11, 9.5, 10)});
    EXPECT_FALSE(s[0]);
    EXPECT_FALSE(s[1]);
    EXPECT_EQ(*s[2], 20);
    EXPECT_EQ(*s[3], 12);  // the 20 has left the window
    EXPECT_EQ(outputs_of(*three)["mm0_8"], 9);
}

TEST(Pitchfork, MedianAndParallelsThroughThreeSwings) {
    // n = 1: swing high at bar 1 (12), swing low at bar 3 (6), swing high at
    // bar 5 (11).
    auto ind = make("AndrewsPitchfork", {1});
    std::vector<Candle> bars = {candle(9, 10, 8, 9),  candle(11, 12, 9, 11), candle(9, 10, 7, 9),
                                candle(7, 8, 6, 7),   candle(8, 9, 7, 8),    candle(10, 11, 8, 10),
                                candle(9, 10, 8, 9)};
    Series s = run_bars(*ind, bars);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(s[i]) << i;
    ASSERT_TRUE(s[6]);
    // p0 (1, 12), p1 (3, 6), p2 (5, 11), cur 6: mx 4, my 8.5, slope -3.5/3.
    const double slope = (8.5 - 12) / 3.0;
    const double median = 12 + 5 * slope;
    const double o1 = 6 - (12 + 2 * slope), o2 = 11 - (12 + 4 * slope);
    auto out = outputs_of(*ind);
    EXPECT_DOUBLE_EQ(out["median"], median);
    EXPECT_DOUBLE_EQ(out["upper"], median + std::max(o1, o2));
    EXPECT_DOUBLE_EQ(out["lower"], median + std::min(o1, o2));
}

TEST(Pitchfork, EqualNeighboursAndOutsideBarsAreNoSwing) {
    auto ind = make("AndrewsPitchfork", {1});
    // 10, 12, 12: equal high on the right; lows 9, 8, 9 with highs 10, 12, 11:
    // an outside bar, both and so neither.
    Series s = run_bars(*ind, {candle(9, 10, 9, 9.5), candle(11, 12, 10, 11), candle(11, 12, 10, 11),
                               candle(9, 10, 9, 9.5), candle(10, 12, 8, 10), candle(10, 11, 9, 10)});
    for (const auto& v : s) EXPECT_FALSE(v);
}

TEST(PriceLines, SignalsOnWorkedSeries) {
    EXPECT_EQ(testing::run_closes("NewPriceLines", {2}, {10, 11, 12, 13, 12, 11, 11}),
              (Series{std::nullopt, 0.0, -1.0, -1.0, 0.0, 1.0, 0.0}));
    EXPECT_EQ(testing::run_closes("ThreeLineBreak", {3}, {10, 10, 11, 12, 13, 11.5, 9}),
              (Series{std::nullopt, std::nullopt, 1.0, 1.0, 1.0, 1.0, -1.0}));
    EXPECT_EQ(testing::run_closes("ThreeLineBreak", {1}, {10, 11, 10.5, 12}),
              (Series{std::nullopt, 1.0, -1.0, 1.0}));

    // PivotReversal 1/1: swing high 12 on the third bar; 11.8 -> 12.5 crosses.
    auto pr = make("PivotReversal", {1, 1});
    Series s = run_bars(*pr, {candle(9, 10, 8, 9), candle(11, 12, 9, 11), candle(10, 11, 9, 10),
                              candle(11, 11.8, 10, 11.8), candle(12, 12.6, 11.5, 12.5), candle(13, 13.2, 12, 13)});
    EXPECT_EQ(s, (Series{std::nullopt, std::nullopt, 0.0, 0.0, 1.0, 0.0}));
}

TEST(LevelParameters, RefusalsAndSaturatedSizes) {
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* type;
        std::vector<double> params;
        std::string text;  // after "invalid parameters for indicator {type}: "
    };
    const std::vector<Case> cases = {
        {"NewPriceLines", {1}, "invalid period: new price lines count must be >= 2"},
        {"NewPriceLines", {1e-17}, "invalid period: new price lines count must be >= 2"},
        {"NewPriceLines", {16777217}, max},
        {"ThreeLineBreak", {1e-300}, "period must be greater than zero"},
        {"ThreeLineBreak", {16777217}, max},
        {"AndrewsPitchfork", {1e300}, max},
        {"MurreyMathLines", {16777217}, max},
        {"PivotReversal", {1e-300, 3}, "period must be greater than zero"},
        // Sides that would wrap left + right + 1 are refused, not wrapped.
        {"PivotReversal", {1e300, 1e300}, max},
        {"PivotReversal", {2, 16777217}, max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.type, c.params), std::string("invalid parameters for indicator ") + c.type + ": " + c.text);
    EXPECT_EQ(refusal("PivotReversal", {16777216, 16777216}), "");
    EXPECT_EQ(refusal("ClassicPivots", {1, 2, 3}), "");
}

}  // namespace
}  // namespace zorvik
