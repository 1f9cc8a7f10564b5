// Chart and harmonic patterns: each swing pattern fed as a zigzag of flat bars
// whose turning points are the pivots (the last bar confirms the last pivot),
// the three-bar tower and the rounded top and bottom, and the constructor
// refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::flat_bar;

// One row of the swing table: the last flat bar must yield want from the named pattern, run with
// an empty parameter list. A flat bar has a single price, so a high pivot and a low pivot can't
// come from the same bar and the zigzag alone decides the pivots. The closing price has to reverse
// far enough to confirm the pivot before it; otherwise the row tests a quiet bar, as the final
// DoubleTopBottom row does by going from 90 on to 89 and expecting 0.
struct SwingCase {
    // Passed to testing::make as the indicator type and also used as the trace label, so it must
    // match a type name exactly.
    const char* name;
    // Some rows open with an extra high such as 120 or 300 so that the pattern itself can start on
    // a low pivot. In the first Gartley row 300 is that lead-in, the five pattern pivots are 100,
    // 200, 145, 185 and 124, and 131 only confirms 124.
    std::vector<double> prices;  // one flat bar per price
    // 1 marks patterns completed by a low pivot, -1 those completed by a high pivot, and 0 a bar
    // without a signal.
    double want;                 // the value on the last bar
};

// One row for patterns read from a fixed window of bars instead of pivots. The bars must fill the
// warm-up exactly, because the test compares their count with warmup_period() and expects a value
// on the last bar alone.
struct BarCase {
    const char* name;
    std::vector<double> params;
    std::vector<Candle> bars;
    double want;
};

// Rows for one pattern often differ in a single price, to pin a limit from both sides. Tops at 100
// and 102.9 match, while 100 and 103.2 don't. A flag giving back 15 of a 40 pole (0.375) counts,
// and 20 of 40 (0.5) doesn't. Abcd accepts legs of 10 and 11 but not 10 and 11.2. Gartley accepts
// a pullback of 55 from a rise of 100, and 54.99 fails, so that edge is inclusive. Changing a
// price here can move a row across its limit.
const SwingCase kSwingCases[] = {
    {"DoubleTopBottom", {100.0, 80.0, 102.9, 90.0}, -1.0},
    {"DoubleTopBottom", {100.0, 80.0, 103.2, 90.0}, 0.0},
    {"DoubleTopBottom", {120.0, 100.0, 120.0, 102.0, 120.0}, 1.0},
    {"FlagPennant", {120.0, 80.0, 120.0, 105.0, 120.0}, 1.0},
    {"FlagPennant", {120.0, 80.0, 120.0, 100.0, 120.0}, 0.0},
    {"FlagPennant", {100.0, 60.0, 75.0, 60.0}, -1.0},
    {"TripleTopBottom", {100.0, 80.0, 101.0, 80.0, 102.0, 80.0}, -1.0},
    {"TripleTopBottom", {100.0, 80.0, 101.0, 80.0, 105.0, 80.0}, 0.0},
    {"TripleTopBottom", {120.0, 80.0, 100.0, 81.0, 100.0, 82.0, 100.0}, 1.0},
    {"HeadAndShoulders", {100.0, 80.0, 110.0, 81.0, 101.0, 80.0}, -1.0},
    {"HeadAndShoulders", {100.0, 80.0, 100.5, 81.0, 101.0, 80.0}, 0.0},
    {"HeadAndShoulders", {120.0, 100.0, 120.0, 90.0, 121.0, 101.0, 120.0}, 1.0},
    {"RectangleRange", {120.0, 80.0, 100.0, 81.0, 101.0, 80.0}, -1.0},
    {"RectangleRange", {100.0, 80.0, 101.0, 81.0, 100.0}, 1.0},
    {"RectangleRange", {100.0, 80.0, 101.0, 85.0, 100.0}, 0.0},
    {"Wedge", {120.0, 80.0, 100.0, 90.0, 105.0, 95.0}, -1.0},
    {"Wedge", {100.0, 80.0, 90.0, 77.0, 90.0}, 1.0},
    {"Wedge", {100.0, 80.0, 90.0, 70.0, 90.0}, 0.0},
    {"Triangle", {120.0, 80.0, 100.0, 85.0, 100.0, 90.0}, 1.0},
    {"Triangle", {120.0, 80.0, 100.0, 80.32, 100.0, 90.0}, 0.0},
    {"Triangle", {120.0, 80.0, 100.0, 80.0, 95.0, 85.0}, -1.0},
    {"Triangle", {120.0, 80.0, 100.0, 85.0, 95.0, 88.0}, -1.0},
    {"CupAndHandle", {100.0, 70.0, 101.0, 90.0, 100.0}, 1.0},
    {"CupAndHandle", {120.0, 70.0, 100.0, 71.0, 90.0, 80.0}, -1.0},
    {"CupAndHandle", {100.0, 70.0, 101.0, 65.0, 100.0}, 0.0},
    {"Abcd", {100.0, 90.0, 96.0, 85.0, 90.0}, 1.0},
    {"Abcd", {100.0, 90.0, 96.0, 84.8, 90.0}, 0.0},
    {"Abcd", {120.0, 90.0, 100.0, 94.0, 105.0, 99.0}, -1.0},
    {"Gartley", {300.0, 100.0, 200.0, 145.0, 185.0, 124.0, 131.0}, 1.0},
    {"Gartley", {300.0, 100.0, 200.0, 145.01, 185.0, 124.0, 131.0}, 0.0},
    {"Gartley", {200.0, 100.0, 160.0, 120.0, 180.0, 170.0}, -1.0},
    {"Bat", {300.0, 100.0, 200.0, 155.0, 187.0, 112.0, 118.0}, 1.0},
    {"Bat", {300.0, 100.0, 200.0, 155.0, 187.0, 106.0, 118.0}, 0.0},
    {"Bat", {400.0, 300.0, 345.0, 313.0, 388.0, 360.0}, -1.0},
    {"Butterfly", {300.0, 100.0, 200.0, 120.0, 170.0, 60.0, 64.0}, 1.0},
    {"Butterfly", {200.0, 100.0, 180.0, 130.0, 240.0, 220.0}, -1.0},
    {"Butterfly", {300.0, 100.0, 200.0, 120.0, 170.0, 80.0, 90.0}, 0.0},
    {"Crab", {300.0, 100.0, 200.0, 150.0, 194.0, 40.0, 45.0}, 1.0},
    {"Crab", {200.0, 100.0, 150.0, 106.0, 260.0, 240.0}, -1.0},
    {"Crab", {300.0, 100.0, 200.0, 150.0, 194.0, 50.0, 55.0}, 0.0},
    {"Cypher", {300.0, 100.0, 200.0, 150.0, 230.0, 126.0, 133.0}, 1.0},
    {"Cypher", {200.0, 100.0, 150.0, 70.0, 174.0, 165.0}, -1.0},
    {"Cypher", {300.0, 100.0, 200.0, 150.0, 230.0, 110.0, 120.0}, 0.0},
    {"Shark", {300.0, 100.0, 200.0, 70.0, 304.0, 100.0, 106.0}, 1.0},
    {"Shark", {400.0, 300.0, 430.0, 196.0, 400.0, 370.0}, -1.0},
    {"Shark", {300.0, 100.0, 200.0, 70.0, 304.0, 60.0, 66.0}, 0.0},
    {"ThreeDrives", {300.0, 100.0, 120.0, 90.0, 110.0, 80.0, 100.0, 70.0, 80.0}, 1.0},
    {"ThreeDrives", {100.0, 80.0, 110.0, 90.0, 120.0, 100.0, 130.0, 120.0}, -1.0},
    {"ThreeDrives", {300.0, 100.0, 120.0, 90.0, 110.0, 80.0, 100.0, 60.0, 70.0}, 0.0},
    {"DoubleTopBottom", {100.0, 80.0, 102.9, 90.0, 89.0}, 0.0},
};

// Candle arguments run open, high, low, close. The tower's middle bar passes with a body of 0.1 in
// a range of 1, fails with 0.4, and passes with no range at all. In the eight-bar DumplingTop rows
// the peak may sit at index 2 or 5 but not at 1 or 6, and two equal peaks at 2 and 3 still count.
// The last bar must also end beyond the first: 0.5 against a start of 1 signals, and a return to
// exactly 1 doesn't. FryPanBottom mirrors this with a trough and a close above the start.
const BarCase kBarCases[] = {
    {"TowerTopBottom", {}, {testing::candle(12.0, 12.0, 10.0, 10.0), testing::candle(10.0, 10.5, 9.5, 10.1), testing::candle(10.0, 12.0, 10.0, 12.0)}, 1.0},
    {"TowerTopBottom", {}, {testing::candle(10.0, 12.0, 10.0, 12.0), testing::candle(12.0, 12.5, 11.5, 12.1), testing::candle(12.0, 12.0, 10.0, 10.0)}, -1.0},
    {"TowerTopBottom", {}, {testing::candle(12.0, 12.0, 10.0, 10.0), testing::candle(10.0, 10.0, 10.0, 10.0), testing::candle(10.0, 12.0, 10.0, 12.0)}, 1.0},
    {"TowerTopBottom", {}, {testing::candle(12.0, 12.0, 10.0, 10.0), testing::candle(10.0, 10.5, 9.5, 10.4), testing::candle(10.0, 12.0, 10.0, 12.0)}, 0.0},
    {"DumplingTop", {8.0}, {testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(1.5, 1.5, 1.5, 1.5), testing::candle(1.2, 1.2, 1.2, 1.2), testing::candle(0.5, 0.5, 0.5, 0.5)}, -1.0},
    {"DumplingTop", {8.0}, {testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(1.5, 1.5, 1.5, 1.5), testing::candle(1.2, 1.2, 1.2, 1.2), testing::candle(1.1, 1.1, 1.1, 1.1), testing::candle(0.5, 0.5, 0.5, 0.5)}, 0.0},
    {"DumplingTop", {8.0}, {testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(2.5, 2.5, 2.5, 2.5), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(0.5, 0.5, 0.5, 0.5)}, -1.0},
    {"DumplingTop", {8.0}, {testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(2.5, 2.5, 2.5, 2.5), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(4.5, 4.5, 4.5, 4.5), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(0.5, 0.5, 0.5, 0.5)}, 0.0},
    {"DumplingTop", {8.0}, {testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(1.5, 1.5, 1.5, 1.5), testing::candle(1.2, 1.2, 1.2, 1.2), testing::candle(0.5, 0.5, 0.5, 0.5)}, -1.0},
    {"DumplingTop", {8.0}, {testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(1.5, 1.5, 1.5, 1.5), testing::candle(1.2, 1.2, 1.2, 1.2), testing::candle(1.0, 1.0, 1.0, 1.0)}, 0.0},
    {"FryPanBottom", {8.0}, {testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(3.5, 3.5, 3.5, 3.5), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(5.5, 5.5, 5.5, 5.5)}, 1.0},
    {"FryPanBottom", {8.0}, {testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(3.5, 3.5, 3.5, 3.5), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(4.5, 4.5, 4.5, 4.5), testing::candle(5.5, 5.5, 5.5, 5.5)}, 0.0},
    {"FryPanBottom", {8.0}, {testing::candle(5.0, 5.0, 5.0, 5.0), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(1.0, 1.0, 1.0, 1.0), testing::candle(2.0, 2.0, 2.0, 2.0), testing::candle(3.0, 3.0, 3.0, 3.0), testing::candle(3.5, 3.5, 3.5, 3.5), testing::candle(4.0, 4.0, 4.0, 4.0), testing::candle(5.0, 5.0, 5.0, 5.0)}, 0.0},
};

TEST(Patterns, SwingPatternsOnZigzags) {
    for (const SwingCase& t : kSwingCases) {
        SCOPED_TRACE(t.name);
        auto ind = testing::make(t.name, {});
        // The indicator is dereferenced below, so a failed construction has to stop the test here.
        // That also skips the remaining rows.
        ASSERT_TRUE(ind);
        std::vector<Candle> bars;
        for (double p : t.prices) bars.push_back(flat_bar(p));
        auto got = testing::run_bars(*ind, bars);
        // Only the final value is compared. Earlier bars may carry signals of their own: 120, 100,
        // 120, 102 already completes a double top before the closing 120 confirms the double
        // bottom.
        EXPECT_EQ(testing::last_of(got), t.want);
    }
}

TEST(Patterns, BarPatterns) {
    for (const BarCase& t : kBarCases) {
        SCOPED_TRACE(t.name);
        auto ind = testing::make(t.name, t.params);
        ASSERT_TRUE(ind);
        auto got = testing::run_bars(*ind, t.bars);
        // Ties the window length to the row: three bars for the tower, and eight for the rounded
        // patterns, whose parameter is 8.
        EXPECT_EQ(ind->warmup_period(), t.bars.size());
        // The loop stops one short of the end because the last bar is the one that must hold a
        // value. The check is for an absent value, so a premature 0.0 would fail too.
        for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_FALSE(got[i]) << "bar " << i;
        EXPECT_EQ(testing::last_of(got), t.want);
    }
}

// Warm-up and cadence: nothing until the kept pivots are stored, then 0.0 on
// every bar that confirms no pivot. A double top needs three pivots: the
// fourth bar confirms the third at the earliest.
TEST(Patterns, SwingWarmupAndQuietBars) {
    auto ind = testing::make("DoubleTopBottom", {});
    EXPECT_EQ(ind->warmup_period(), 4u);
    auto got = testing::run_bars(*ind, {flat_bar(100), flat_bar(80), flat_bar(101), flat_bar(90), flat_bar(91),
                                        flat_bar(85), flat_bar(100)});
    // Guards the fixed indexes below, which would read past the end of a shorter result.
    ASSERT_EQ(got.size(), 7u);
    // Tests whether values are present, not what they are: an early 0.0 would count as present and
    // fail.
    EXPECT_FALSE(got[0] || got[1] || got[2]);
    EXPECT_EQ(got[3], std::optional<double>(-1.0));  // 100 and 101 confirmed as a double top
    EXPECT_EQ(got[4], std::optional<double>(0.0));   // a bar inside the swing
    EXPECT_EQ(got[5], std::optional<double>(0.0));   // a new low only moves the candidate
    EXPECT_EQ(got[6], std::optional<double>(0.0));   // low 85 confirmed: 80 and 85 differ by more than 3 %
    for (const char* name : {"Abcd", "Triangle", "TripleTopBottom", "Gartley"}) {
        auto p = testing::make(name, {});
        // The comparisons bind before the conditional, so Abcd and Triangle expect 5 and the other
        // two expect 6. Each figure is the pattern's pivots plus the bar that confirms the last
        // one: four pivots give 5, five give 6.
        EXPECT_EQ(p->warmup_period(), std::string(name) == "Abcd" || std::string(name) == "Triangle" ? 5u : 6u);
    }
    // Seven pivots, three drives with the turns around them, plus the confirming bar.
    EXPECT_EQ(testing::make("ThreeDrives", {})->warmup_period(), 8u);
}

// Long histories keep only the pattern's pivots: a long zigzag gives the same
// signal at its end as the last few swings alone.
TEST(Patterns, OnlyTheKeptPivotsCount) {
    std::vector<Candle> longer;
    // The highs climb from 200 to 2198 while the lows stay at 100. The count is even, so the
    // history ends on a low and the 300 that follows is a new upswing.
    for (int i = 0; i < 2000; ++i) longer.push_back(flat_bar(i % 2 == 0 ? 200.0 + i : 100.0));
    // The same prices as the first Gartley row of the swing table, so the expected 1.0 is already
    // established without the history.
    for (double p : {300.0, 100.0, 200.0, 145.0, 185.0, 124.0, 131.0}) longer.push_back(flat_bar(p));
    auto ind = testing::make("Gartley", {});
    EXPECT_EQ(testing::last_of(testing::run_bars(*ind, longer)), 1.0);
}

// Checks the whole refusal text, which shows which check rejected the period: the parameter
// reader, the pattern's own minimum or the shared window limit.
TEST(Patterns, RoundedTurnRefusals) {
    struct Refusal {
        const char* name;
        // A double, as indicator parameters are, which lets a row pass a value such as 1e-300 that
        // is not an integer.
        double period;
        const char* text;
    };
    // 0 and 1e-300 take different paths. An exact 0 is turned away by the reader as not a positive
    // integer, while 1e-300 gets past it and then fails the minimum of 5, so it shares its message
    // with period 4.
    const Refusal cases[] = {
        {"DumplingTop", 4, "invalid parameters for indicator DumplingTop: invalid period: dumpling top needs period >= 5"},
        {"DumplingTop", 1e-300,
         "invalid parameters for indicator DumplingTop: invalid period: dumpling top needs period >= 5"},
        {"FryPanBottom", 4,
         "invalid parameters for indicator FryPanBottom: invalid period: frying pan bottom needs period >= 5"},
        {"DumplingTop", 16777217,
         "invalid parameters for indicator DumplingTop: invalid period: period exceeds the maximum supported window "
         "length (see MAX_PERIOD)"},
        {"FryPanBottom", 0, "invalid parameters for indicator FryPanBottom: parameter #0 must be a positive integer, got 0"},
    };
    for (const Refusal& r : cases) EXPECT_EQ(testing::refusal(r.name, {r.period}), r.text) << r.name;
    // The accepted ends of the range, each one step from a refused value above: 5 against 4, and
    // 16777216 against 16777217.
    EXPECT_EQ(testing::refusal("DumplingTop", {5}), "");
    EXPECT_EQ(testing::refusal("FryPanBottom", {16777216}), "");
}

}  // namespace
}  // namespace zorvik
