// Volume and time profiles: value areas, nodes, shapes and naked points of
// control worked out by hand on small windows.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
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

Candle bar(double low, double high, double volume) {
    Candle c = candle(low, high, low, high);
    c.volume = volume;
    return c;
}

// Range 0..10 in 10 bins of 1: the first bar spreads 10 over bins 0..4
// (2 each), the second puts 9 into bin 9 (high 10 lands in the top bin), the
// third 4 into bins 5..6 (2 each).
std::vector<Candle> three_bars() { return {bar(0, 4.5, 10), bar(9.5, 10, 9), bar(5.5, 6.5, 4)}; }

TEST(Profiles, ValueAreaExpandsFromThePointOfControl) {
    // Bins: [2,2,2,2,2,2,2,0,0,9]; POC bin 9 (centre 9.5). Half of 23 is
    // 11.5: 9, then the upper side is gone, so down: bin 8 (0) ... wait until
    // bins 8, 7 (0, 0) and 6 (2) give 11 < 11.5, then bin 5 gives 13.
    auto va = make("ValueArea", {3, 10, 0.5});
    auto cp = make("CompositeProfile", {3, 10, 0.5});
    run_bars(*va, three_bars());
    run_bars(*cp, three_bars());
    auto a = outputs_of(*va);
    EXPECT_DOUBLE_EQ(a["poc"], 9.5);
    EXPECT_DOUBLE_EQ(a["vah"], 10.0);  // upper edge of bin 9
    EXPECT_DOUBLE_EQ(a["val"], 5.0);   // lower edge of bin 5
    auto c = outputs_of(*cp);
    EXPECT_DOUBLE_EQ(c["vah"], 9.5);  // centres instead of edges
    EXPECT_DOUBLE_EQ(c["val"], 5.5);
}

TEST(Profiles, NodesShapeAndSinglePrints) {
    auto nodes = make("HighLowVolumeNodes", {3, 10});
    run_bars(*nodes, three_bars());
    auto n = outputs_of(*nodes);
    EXPECT_DOUBLE_EQ(n["hvn"], 9.5);
    EXPECT_DOUBLE_EQ(n["lvn"], 0.5);  // the lowest of the thinnest positive bins

    EXPECT_EQ(testing::last_of(run_bars(*make("ProfileShape", {3, 10}), three_bars())), 1.0);  // POC 9 >= 10 - 3
    // Every touched bin is touched once: bins 0..4, 5..6 and 9.
    EXPECT_EQ(testing::last_of(run_bars(*make("SinglePrints", {3, 10}), three_bars())), 8.0);

    auto vp = make("VolumeProfile", {3, 10});
    EXPECT_EQ(testing::last_of(run_bars(*vp, three_bars())), 0.0);
    EXPECT_EQ(outputs_of(*vp)["price_high"], 10.0);
}

TEST(Profiles, FlatWindowsAndTies) {
    const std::vector<Candle> flat = {bar(7, 7, 1), bar(7, 7, 2)};
    for (const char* type : {"ValueArea", "CompositeProfile"}) {
        auto ind = make(type, {2, 5, 0.7});
        run_bars(*ind, flat);
        auto o = outputs_of(*ind);
        EXPECT_EQ(o["poc"], 7.0);
        EXPECT_EQ(o["vah"], 7.0);
        EXPECT_EQ(o["val"], 7.0);
    }
    auto vp = make("VolumeProfile", {2, 5});
    run_bars(*vp, flat);
    EXPECT_EQ(outputs_of(*vp)["price_high"], 7.0);
    EXPECT_EQ(testing::last_of(run_bars(*make("ProfileShape", {2, 5}), flat)), -1.0);
    EXPECT_EQ(testing::last_of(run_bars(*make("SinglePrints", {2, 5}), flat)), 0.0);
    // Two bins of equal volume: the lower is the point of control.
    auto tie = make("ValueArea", {2, 2, 0.1});
    run_bars(*tie, {bar(0, 0.5, 5), bar(1.5, 2, 5)});
    EXPECT_DOUBLE_EQ(outputs_of(*tie)["poc"], 0.5);
}

TEST(Profiles, TinyRangeWithManyBinsStaysInRange) {
    // A range so small against the bin count that the bin width underflows:
    // every price still lands in a bin, and nothing non-finite is cast.
    auto ind = make("HighLowVolumeNodes", {2, 4096});
    Series s = run_bars(*ind, {bar(0.0, 5e-323, 1), bar(0.0, 0.0, 1)});
    ASSERT_TRUE(s[1]);
    EXPECT_TRUE(std::isfinite(*s[1]));
}

TEST(Profiles, NakedPointsOfControl) {
    // Period 1: each bar records its own POC; a later bar through it removes it.
    auto np = make("NakedPoc", {1, 1});
    EXPECT_EQ(*step(*np, bar(10, 12, 1)), 11.0);  // block POC 11, nearest to close 12
    EXPECT_EQ(*step(*np, bar(20, 22, 1)), 21.0);  // 11 and 21 kept; 21 nearest to 22
    EXPECT_EQ(*step(*np, bar(10.5, 21.5, 1)), 16.0);  // trades through both; its own POC 16 is kept
    // Period 3: no value before the first block completes.
    auto p3 = make("NakedPoc", {3, 4});
    Series s = run_bars(*p3, {bar(1, 2, 1), bar(1, 2, 1), bar(1, 2, 1)});
    EXPECT_FALSE(s[0]);
    EXPECT_FALSE(s[1]);
    EXPECT_TRUE(s[2]);
    // Once every recorded price is traded through, the value is the close.
    EXPECT_EQ(*step(*p3, bar(0, 3, 1)), 3.0);
}

TEST(Profiles, NakedPocListIsBounded) {
    // Rising, non-overlapping bars record one untested POC each (10 i + 1);
    // the list keeps the newest 1024 (from i = 76). A wide bar up to 700
    // then trades through none of them and records its own POC, which pushes
    // out 761: the nearest left to its close is 771, where an unbounded list
    // would still hold 711.
    auto np = make("NakedPoc", {1, 1});
    for (int i = 0; i < 1100; ++i) step(*np, bar(10 * i, 10 * i + 2, 1));
    EXPECT_EQ(*step(*np, bar(-1000, 700, 1)), 771.0);
}

TEST(Profiles, VolumeWeightedLevels) {
    auto sr = make("VolumeWeightedSr", {2});
    Series s = run_bars(*sr, {bar(10, 12, 1), bar(20, 24, 3)});
    EXPECT_FALSE(s[0]);
    EXPECT_DOUBLE_EQ(*s[1], (10 * 1 + 20 * 3) / 4.0);
    EXPECT_DOUBLE_EQ(outputs_of(*sr)["resistance"], (12 * 1 + 24 * 3) / 4.0);
    auto none = make("VolumeWeightedSr", {2});
    Series z = run_bars(*none, {bar(10, 12, 0), bar(20, 24, 0)});
    EXPECT_DOUBLE_EQ(*z[1], 15.0);  // plain means without volume

    // Once the volumes have left, the window has none, whatever the rounding
    // of the running volume sums: the plain means again.
    const double low = 153.3646281234 * 0.9, high = 153.3646281234 * 1.1;
    const double m[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.0, 0.5};
    std::vector<Candle> bars;
    for (int i = 0; i < 8; ++i) bars.push_back(bar(low, high, 1234.56789 * m[i] * (1.0 + 0.1 * i)));
    for (int i = 0; i < 6; ++i) bars.push_back(bar(low, high, 0.0));
    auto after = make("VolumeWeightedSr", {3});
    for (std::size_t i = 0; i < bars.size(); ++i) {
        std::optional<double> v = step(*after, bars[i]);
        if (i < 10) continue;
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(*v, low) << i;
        EXPECT_DOUBLE_EQ(outputs_of(*after)["resistance"], high) << i;
    }
}

TEST(Profiles, ParameterRefusals) {
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* type;
        std::vector<double> params;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"ValueArea", {10, 12, 1.0000001}, "invalid period: value_area_pct must be in (0, 1]"},
        {"ValueArea", {10, 12, 0}, "invalid period: value_area_pct must be in (0, 1]"},
        {"CompositeProfile", {10, 12, -0.5}, "invalid parameter: value_area_pct must be in (0, 1]"},
        {"ProfileShape", {10, 2}, "invalid period: profile shape needs bins >= 3"},
        {"ProfileShape", {1e-300, 2}, "period must be greater than zero"},
        {"NakedPoc", {10, 1e-300}, "period must be greater than zero"},
        {"VolumeWeightedSr", {16777217}, max},
        // The histogram of one step is bounded: period times bins.
        {"SinglePrints", {100000, 1000}, max},
        {"TpoProfile", {16777217, 2}, max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.type, c.params), std::string("invalid parameters for indicator ") + c.type + ": " + c.text);
    EXPECT_EQ(refusal("ValueArea", {10, 12, 1.0}), "");
}

}  // namespace
}  // namespace zorvik
