// Aroon, true-range trend strength, trend and regime labels, TTM, efficiency.
#include "type_helpers.h"

namespace zorvik::testing {
namespace {

// Checks trend indicators against hand-worked fixtures, a brute-force window scan and exact
// refusal texts. Indicators are built by name and fed bars or closes one at a time, so a run gives
// one optional per input, empty until enough valid input has arrived. State stays in the indicator
// between runs, and some tests use this by continuing a series on the same object. Most
// comparisons are exact, so the order of operations in an expected value matters.
const std::string kMaxText = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
using Values = std::vector<std::optional<double>>;
// An empty optional, written in expected series where an input must yield no value.
const std::optional<double> none;

TEST(Trend, ConstructorRefusals) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string text;  // "" = accepted
    };
    const std::string zero = "period must be greater than zero";
    // Several rows also fix which check wins when more than one parameter is bad: RegimeLabel
    // {16777217, 1} reports the oversized first window, not the short lookback. A fraction such as
    // 1e-20 becomes period zero, which some types report with their own minimum-period text. A
    // multiplier needs only to be above zero, so the tiny 4.9e-324 is accepted.
    const Case cases[] = {
        {"Aroon", {16777217}, kMaxText},
        {"Aroon", {16777216}, ""},
        {"AroonOscillator", {1e-20}, zero},
        {"Vortex", {1e-20}, zero},
        {"Rwi", {1e-20}, zero},
        {"Rwi", {1}, "invalid period: RWI requires period >= 2"},
        {"Rwi", {1024}, ""},
        {"Rwi", {1025}, kMaxText},  // a step would cost more than half a million additions
        {"ChoppinessIndex", {1e-20}, "invalid period: choppiness index needs period >= 2"},
        {"ChoppinessIndex", {1}, "invalid period: choppiness index needs period >= 2"},
        {"TrendLabel", {1e-20}, "invalid period: trend label needs period >= 2"},
        {"RegimeLabel", {1, 1}, "invalid period: regime label needs vol_period >= 2"},
        {"RegimeLabel", {16777217, 1}, kMaxText},
        {"RegimeLabel", {2, 1}, "invalid period: regime label needs lookback >= 2"},
        {"TtmTrend", {16777217}, kMaxText},
        {"TtmSqueeze", {1, 2, 1.5}, "invalid period: TTM squeeze needs period >= 2 for the momentum regression"},
        {"TtmSqueeze", {20, 2, 0}, "multiplier must be greater than zero"},
        {"TtmSqueeze", {20, 4.9e-324, 1.5}, ""},
        {"VerticalHorizontalFilter", {16777217}, kMaxText},
        {"PolarizedFractalEfficiency", {10, 1e-20}, zero},
        {"PolarizedFractalEfficiency", {10, 16777217}, kMaxText},
        {"TrendStrengthIndex", {1}, "invalid period: period must be >= 2 for a regression"},
        {"TrendStrengthIndex", {1e-20}, zero},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.name, c.params), refused(c.name, c.text)) << c.name;
    }
}

// Aroon against a scan of the window: ties go to the newest bar.
TEST(Trend, AroonMatchesAWindowScan) {
    auto bars = wavy(200);
    for (Candle& c : bars) {  // plateaus, so ties occur
        c.high = std::round(c.high);
        c.low = std::round(c.low);
    }
    for (std::size_t period : {1u, 5u, 14u}) {
        auto aroon = make("Aroon", {static_cast<double>(period)});
        auto osc = make("AroonOscillator", {static_cast<double>(period)});
        // The window spans period + 1 bars, so positions run from 0 for the oldest to period for
        // the newest, and the result covers 0 to 100.
        EXPECT_EQ(aroon->warmup_period(), period + 1);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            auto v = step(*aroon, bars[i]);
            auto o = step(*osc, bars[i]);
            // Besides checking the warm-up, this keeps the unsigned index i - period below from
            // wrapping around.
            if (i < period) {
                EXPECT_FALSE(v || o);
                continue;
            }
            double hi = -INFINITY, lo = INFINITY;
            std::size_t hp = 0, lp = 0;
            for (std::size_t p = 0; p <= period; ++p) {
                const Candle& c = bars[i - period + p];
                // The >= lets a later equal high take over. With period 5 and the same top at
                // positions 1 and 4, hp ends at 4 and the line is 80, where a strict > would give
                // 20.
                if (c.high >= hi) hi = c.high, hp = p;
                if (c.low <= lo) lo = c.low, lp = p;
            }
            // Multiplying before dividing matters for the exact comparison, since the other order
            // can round differently.
            double up = static_cast<double>(hp) * 100.0 / static_cast<double>(period);
            double down = static_cast<double>(lp) * 100.0 / static_cast<double>(period);
            ASSERT_EQ(v, up) << period << " " << i;
            EXPECT_EQ(out(*aroon, "down"), down);
            EXPECT_EQ(o, up - down);
        }
    }
    // Period 3 needs four valid bars and the invalid one does not count, so the value comes on the
    // fifth input. Both extremes tie to the newest bar, giving 100 - 100 = 0.
    auto flat_aroon = make("AroonOscillator", {3});
    EXPECT_EQ(run_bars(*flat_aroon, {flat_bar(5), flat_bar(5), flat_bar(5), invalid_bar(), flat_bar(5)}),
              (Values{none, none, none, none, 0.0}));
}

// A flat stretch after movement: the true ranges held are all zero, so both
// lines are exactly 0.0, although a plain running sum of these true ranges
// keeps a rounding residue.
TEST(Trend, VortexFlatWindowAfterMovement) {
    std::vector<Candle> bars = {hlc(1.9, 0.6, 0.6), hlc(2.0, 0.7, 1.3), hlc(1.4, 0.7, 0.9), hlc(2.3, 1.4, 1.4)};
    // The flat price equals the last close above, so even the first flat bar has a true range of
    // zero. The last three true ranges, a full window, are then zero.
    for (int i = 0; i < 4; ++i) bars.push_back(flat_bar(1.4));
    const std::size_t period = 3;
    double naive = 0.0;
    std::vector<double> trs;
    for (std::size_t i = 1; i < bars.size(); ++i) {
        trs.push_back(std::max(std::max(bars[i].high - bars[i].low, std::fabs(bars[i].high - bars[i - 1].close)),
                               std::fabs(bars[i].low - bars[i - 1].close)));
        // The newest range is already appended, so this index is the one leaving: with four held
        // and period 3 it is 0. It is subtracted before the new one is added.
        if (trs.size() > period) naive = naive - trs[trs.size() - 1 - period];
        naive = trs.back() + naive;
    }
    EXPECT_NE(naive, 0.0);  // the fixture does leave a residue

    auto v = make("Vortex", {static_cast<double>(period)});
    auto r = run_bars(*v, bars);
    ASSERT_TRUE(r.back());
    // With no true range to divide by, the line is 0.0 and not NaN.
    EXPECT_EQ(*r.back(), 0.0);
    EXPECT_EQ(out(*v, "minus"), 0.0);

    // Period 1: |high - previous low| / true range.
    auto one = make("Vortex", {1});
    // The invalid bar does not become the previous bar: both movements are measured against
    // 10/8/9, and the true range is 12 - 9 = 3.
    EXPECT_EQ(run_bars(*one, {hlc(10, 8, 9), invalid_bar(), hlc(12, 9, 11)}), (Values{none, none, (12.0 - 8.0) / 3.0}));
    EXPECT_EQ(out(*one, "minus"), (10.0 - 9.0) / 3.0);
}

TEST(Trend, RwiAndChoppiness) {
    auto rwi = make("Rwi", {2});
    auto r = run_bars(*rwi, {hlc(10, 8, 9), hlc(12, 9, 11)});
    // The newest bar's true range, 3, scaled by the square root of 2.
    double d = std::sqrt(2.0) * 3.0;
    EXPECT_EQ(r, (Values{none, (12.0 - 8.0) / d}));
    EXPECT_EQ(out(*rwi, "low"), (10.0 - 9.0) / d);
    // A high below every earlier low never gives a negative value.
    run_bars(*rwi, {hlc(5, 4, 4.5)});
    EXPECT_EQ(out(*rwi, "high"), 0.0);

    auto chop = make("ChoppinessIndex", {3});
    // A zero high-low range leaves no usable ratio for the logarithm, and the result is set to
    // 100, the fully choppy end.
    EXPECT_EQ(run_bars(*chop, {flat_bar(5), flat_bar(5), flat_bar(5)}).back(), 100.0);
    auto chop2 = make("ChoppinessIndex", {2});
    // True ranges 2 (the first bar's own range) and 4; range 12 - 8.
    EXPECT_EQ(run_bars(*chop2, {hlc(11, 9, 10), hlc(12, 8, 11)}).back(), std::log10(6.0 / 4.0) * 100.0 / std::log10(2.0));
}

TEST(Trend, Labels) {
    auto tl = make("TrendLabel", {2});
    // The label is the direction across the two closes in the window: 1 to 2 is up, 2 to 2 is
    // flat, 2 to 1 is down.
    EXPECT_EQ(run_closes(*tl, {1, 2, 2, 1}), (Values{none, 1.0, 0.0, -1.0}));

    // Vol period 2, lookback 2: the first label on the fourth close; the
    // newer volatility is the larger here. A zero close is skipped.
    auto rl = make("RegimeLabel", {2, 2});
    // Two returns need three closes, and a second volatility needs one more, hence 4. The skipped
    // zero close below moves the first label to the fifth input.
    EXPECT_EQ(rl->warmup_period(), 4u);
    EXPECT_EQ(run_closes(*rl, {100, 101, 0.0, 100, 110}), (Values{none, none, none, none, 1.0}));
    auto doubling = make("RegimeLabel", {2, 2});
    // Constant doubling makes the returns equal, so the two volatilities tie and the label is 0.0.
    EXPECT_EQ(run_closes(*doubling, {1, 2, 4, 8, 16}).back(), 0.0);

    auto ttm = make("TtmTrend", {1});
    // The midpoint of both bars is 10. A close of 11 is above it, while a close equal to it counts
    // as down.
    EXPECT_EQ(run_bars(*ttm, {hlc(12, 8, 11), hlc(12, 8, 10)}), (Values{1.0, -1.0}));
}

TEST(Trend, TtmSqueeze) {
    auto sq = make("TtmSqueeze", {5, 2.0, 1.5});
    std::vector<Candle> bars(5, hlc(11, 9, 10));
    auto v = run_bars(*sq, bars);
    // Equal closes have no deviation, so the Bollinger bands collapse to 10 and lie inside the
    // channel, which has width from the bar range of 2.
    EXPECT_EQ(v, (Values{none, none, none, none, 1.0}));
    EXPECT_EQ(out(*sq, "momentum"), 0.0);
    auto none_range = make("TtmSqueeze", {3, 2.0, 1.5});
    // Here both band pairs have zero width, so equal bands still count as a squeeze.
    EXPECT_EQ(run_bars(*none_range, {flat_bar(7), flat_bar(7), flat_bar(7)}).back(), 1.0);
    // Wide Bollinger, narrow channel: no squeeze once the closes vary.
    auto wide = make("TtmSqueeze", {3, 50.0, 0.01});
    EXPECT_EQ(run_bars(*wide, {hlc(11, 9, 10), hlc(12, 10, 11), hlc(13, 11, 12)}).back(), 0.0);
}

TEST(Trend, Efficiency) {
    auto vhf = make("VerticalHorizontalFilter", {1});
    // The range covers one close, so it is zero. The third close also makes the sum of changes
    // zero, and the result stays 0.0.
    EXPECT_EQ(run_closes(*vhf, {10, 11, 11}), (Values{none, 0.0, 0.0}));
    auto vhf3 = make("VerticalHorizontalFilter", {3});
    // The range is taken over the last three closes, 12, 11 and 13, while the first close, 10,
    // serves only for the oldest change: 2 / 5 = 0.4.
    EXPECT_EQ(run_closes(*vhf3, {10, 12, 11, 13}).back(), (13.0 - 11.0) / (2.0 + 1.0 + 2.0));

    auto pfe = make("PolarizedFractalEfficiency", {1, 1});
    // Over one step the path is the straight line itself, so efficiency is full and takes the sign
    // of the move. An unchanged close gives 0.0.
    EXPECT_EQ(run_closes(*pfe, {10, 11, 10, 10}), (Values{none, 100.0, -100.0, 0.0}));
    // Smoothing 2 seeds with the mean of the first two raw values.
    auto pfe2 = make("PolarizedFractalEfficiency", {1, 2});
    EXPECT_EQ(run_closes(*pfe2, {10, 11, 10}), (Values{none, none, (100.0 + -100.0) / 2.0}));

    auto tsi = make("TrendStrengthIndex", {4});
    EXPECT_EQ(run_closes(*tsi, {1, 2, 3, 4}).back(), 1.0);
    // This continues the same indicator: the window of four is now 4, 3, 2, 1, a perfect fall.
    EXPECT_EQ(run_closes(*tsi, {3, 2, 1}).back(), -1.0);
    auto flat_tsi = make("TrendStrengthIndex", {3});
    // Constant closes have no variance to correlate, which gives 0.0 and not NaN.
    EXPECT_EQ(run_closes(*flat_tsi, {5, 5, 5}).back(), 0.0);
}

}  // namespace
}  // namespace zorvik::testing
