// TD setup and countdown counters, oscillators, levels and bar signals:
// counts and values worked out by hand on short series.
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
using testing::refusal;
using testing::run_bars;
using testing::Series;
using testing::step;

// Bars around each close: high close + 0.5, low close - 0.5, open = close.
std::vector<Candle> bars_of(const std::vector<double>& closes) {
    std::vector<Candle> v;
    for (double c : closes) v.push_back(candle(c, c + 0.5, c - 0.5, c));
    return v;
}

Series nothing(std::size_t n) { return Series(n, std::nullopt); }

Series concat(Series a, const Series& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Series counts(std::initializer_list<double> v) { return Series(v.begin(), v.end()); }

TEST(TdSetup, NineBarSetupHoldsAtItsLength) {
    std::vector<double> closes;
    for (int i = 0; i < 16; ++i) closes.push_back(100 - i);  // 4 warm-up bars, then 12 below
    EXPECT_EQ(testing::run_closes("TdSetup", {4, 9}, closes),
              concat(nothing(4), counts({1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9})));
    // Equal to the close four back resets; above counts the sell side.
    EXPECT_EQ(testing::run_closes("TdSetup", {4, 9}, {10, 11, 12, 13, 10, 12, 13, 14}),
              concat(nothing(4), counts({0.0, -1.0, -2.0, -3.0})));
}

// Falling closes 100 ... 77, a rebound to 90 and 91, then 85 and 80.
std::vector<double> countdown_closes() {
    std::vector<double> v;
    for (int i = 0; i < 24; ++i) v.push_back(100 - i);
    for (double c : {90.0, 91.0, 85.0, 80.0}) v.push_back(c);
    return v;
}

TEST(TdCountdown, ThirteenBarCountdownWithTheQualifier) {
    const auto bars = bars_of(countdown_closes());
    // The buy setup completes on bar 12 (0-based); countdown bars 1..12 on
    // bars 12..23 (bar 8 closes at 81). Bar 26 closes at 85 <= the low two
    // bars back but its low 84.5 is above 81: the 13th bar is not counted
    // until bar 27 (low 79.5).
    auto cd = make("TdCountdown", {4, 9, 2, 13});
    Series expect = nothing(4);
    for (int i = 4; i < 12; ++i) expect.push_back(0.0);
    for (int k = 1; k <= 12; ++k) expect.push_back(k);
    for (double v : {12.0, 12.0, 12.0, 13.0}) expect.push_back(v);
    EXPECT_EQ(run_bars(*cd, bars), expect);

    // The combo rules need no qualifier: the 13th bar counts on bar 26.
    auto combo = make("TdCombo", {4, 9, 2, 13});
    expect.resize(26);
    expect.push_back(13.0);
    expect.push_back(13.0);
    EXPECT_EQ(run_bars(*combo, bars), expect);

    // TdSequential reports the setup, with the countdown as an output.
    auto seq = make("TdSequential", {4, 9, 2, 13});
    Series s = run_bars(*seq, bars);
    Series want_setup = nothing(4);
    for (int k = 1; k <= 9; ++k) want_setup.push_back(k);
    for (int i = 13; i < 24; ++i) want_setup.push_back(9.0);
    for (double v : {-1.0, -2.0, -3.0, -4.0}) want_setup.push_back(v);
    EXPECT_EQ(s, want_setup);
    ASSERT_EQ(seq->outputs().size(), 3u);
    EXPECT_EQ(seq->outputs()[1].value, 13.0);
    EXPECT_EQ(seq->outputs()[2].value, 1.0);
}

TEST(TdCountdown, OppositeSetupRestartsTheCountdownAtNegativeZero) {
    auto closes = countdown_closes();
    for (double c : {92.0, 93.0, 94.0, 95.0, 92.5}) closes.push_back(c);  // sell setup completes on the last
    auto cd = make("TdCountdown", {4, 9, 2, 13});
    Series s = run_bars(*cd, bars_of(closes));
    ASSERT_TRUE(s.back());
    EXPECT_EQ(*s.back(), 0.0);
    EXPECT_TRUE(std::signbit(*s.back()));  // the negated sell count
    EXPECT_EQ(*s[s.size() - 2], 13.0);     // the buy countdown stood until then
}

TEST(TdCountdown, WarmupIsTheLongerLookbackPlusOne) {
    EXPECT_EQ(make("TdCombo", {4, 9, 2, 13})->warmup_period(), 5u);
    EXPECT_EQ(make("TdSequential", {2, 9, 6, 13})->warmup_period(), 7u);
}

TEST(TdOscillators, ValuesOnSmallSeries) {
    // DeMarker on identical bars: no extension either way.
    Series dm = testing::run_closes("TdDeMarker", {3}, {5, 5, 5, 5, 5});
    EXPECT_EQ(dm, concat(nothing(3), counts({0.5, 0.5})));
    // DeMarker on rising bars: all extension is upward.
    EXPECT_EQ(testing::last_of(run_bars(*make("TdDeMarker", {2}), bars_of({1, 2, 3, 4}))), 1.0);

    // REI: identical bars give 0; a steady rise gives exactly 100.
    EXPECT_EQ(testing::last_of(testing::run_closes("TdRei", {2}, std::vector<double>(12, 7.0))), 0.0);
    std::vector<double> rising;
    for (int i = 0; i < 12; ++i) rising.push_back(10 + i);
    std::vector<Candle> wide;
    for (double c : rising) wide.push_back(candle(c, c + 5, c - 5, c));
    Series rei = run_bars(*make("TdRei", {3}), wide);
    EXPECT_EQ(rei, concat(nothing(10), counts({100, 100})));

    // Pressure: flat bars have none; zero volume over the window gives 0.
    auto pr = make("TdPressure", {2});
    Candle up = candle(10, 12, 10, 12), down = candle(12, 12, 10, 10);
    up.volume = 3;
    down.volume = 1;
    EXPECT_FALSE(step(*pr, up));
    EXPECT_DOUBLE_EQ(*step(*pr, down), 100.0 * ((3.0 - 1.0) / 2.0) / 2.0);
    Candle still = testing::flat_bar(10);
    still.volume = 0;
    auto pz = make("TdPressure", {2});
    step(*pz, still);
    EXPECT_EQ(*step(*pz, still), 0.0);
}

TEST(TdOscillators, DWaveCountsAlternatingStrictSwings) {
    // period 1: swing high at 12, swing low at 7, high 13, ... numbered 1, 2, 3.
    auto w = make("TdDWave", {1});
    Series s = run_bars(*w, {candle(10, 11, 9, 10), candle(11, 12, 10, 11), candle(10, 11, 8, 9),
                             candle(8, 9, 7, 8), candle(9, 10, 8, 9), candle(11, 13, 9, 12), candle(11, 12, 10, 11)});
    EXPECT_EQ(s, (Series{std::nullopt, std::nullopt, 1.0, 1.0, 2.0, 2.0, 3.0}));
    // Equal highs are no swing.
    auto flat = make("TdDWave", {1});
    Series f = run_bars(*flat, {candle(10, 12, 9, 10), candle(11, 12, 10, 11), candle(10, 11, 9.5, 10)});
    EXPECT_EQ(f, nothing(3));
}

TEST(TdLevels, LinesAndRiskLevelsFromCompletedSetups) {
    // A sell setup of 2 over look-back 1: two rising closes.
    auto lines = make("TdLines", {1, 2});
    Series s = run_bars(*lines, {candle(10, 10.5, 9, 10), candle(11, 11.5, 10.5, 11), candle(12, 12.5, 11, 12)});
    ASSERT_TRUE(s[2]);
    EXPECT_TRUE(std::isnan(*s[2]));  // no resistance yet
    EXPECT_EQ(lines->outputs()[1].value, 10.5);  // lowest low of the run
    // A buy setup continuing past its length keeps raising the resistance.
    Series b = run_bars(*lines, {candle(11, 13, 10, 11), candle(10, 11, 9, 10), candle(9, 14, 8, 9)});
    EXPECT_EQ(*b[1], 13.0);
    EXPECT_EQ(*b[2], 14.0);

    // Risk level: two equal lowest lows use the earlier bar's true range.
    auto risk = make("TdRiskLevel", {1, 3});
    Series r = run_bars(*risk, {candle(20, 20.5, 19.5, 20), candle(18, 19, 15, 18), candle(16, 17, 15, 16),
                                candle(15.5, 16, 15.2, 15.5)});
    ASSERT_TRUE(r[3]);
    // Extreme low 15 on bar 1, true range max(4, |19 - 20|, |15 - 20|) = 5.
    EXPECT_EQ(*r[3], 10.0);
    EXPECT_TRUE(std::isnan(risk->outputs()[1].value));
}

TEST(TdLevels, MovingAverageAndRangeProjection) {
    auto ma = make("TdMovingAverage", {1, 2});
    Series s = run_bars(*ma, {candle(10, 12, 8, 10), candle(10, 14, 10, 10)});
    EXPECT_EQ(s, (Series{std::nullopt, 12.0}));
    EXPECT_EQ(ma->outputs()[1].value, 11.0);

    auto rp = make("TdRangeProjection", {});
    EXPECT_EQ(*step(*rp, candle(10, 12, 8, 10)), (12 + 8 + 2 * 10) / 2.0 - 8);  // doji
    EXPECT_EQ(rp->outputs()[1].value, (12 + 8 + 2 * 10) / 2.0 - 12);
    EXPECT_EQ(*step(*rp, candle(10, 12, 8, 11)), (2 * 12 + 8 + 11) / 2.0 - 8);
    EXPECT_EQ(*step(*rp, candle(10, 12, 8, 9)), (12 + 2 * 8 + 9) / 2.0 - 8);
}

TEST(TdSignals, BarComparisons) {
    struct Case {
        const char* type;
        std::vector<Candle> bars;
        double signal;  // of the last bar
    };
    const Candle p = candle(10, 12, 8, 11);
    const std::vector<Case> cases = {
        {"TdOpen", {p, candle(7, 9, 6, 8.5)}, 1.0},
        {"TdOpen", {p, candle(13, 14, 11, 12)}, -1.0},
        {"TdClop", {p, candle(9, 12.5, 8.5, 12)}, 1.0},
        {"TdClopwin", {p, candle(10, 11, 9.5, 11)}, 1.0},   // on the body's bounds
        {"TdClopwin", {p, candle(10.5, 11, 10, 10.5)}, 1.0},  // close equal to open
        {"TdClopwin", {p, candle(11, 11, 10, 10)}, -1.0},
        {"TdCamouflage", {p, candle(9, 10.8, 7, 10.5)}, 1.0},
        {"TdPropulsion", {p, candle(11, 13, 10.5, 12.5)}, 1.0},
        {"TdTrap", {candle(10, 13, 7, 10), p, candle(11, 12.5, 10, 12.2)}, 1.0},
        {"TdTrap", {candle(10, 12, 7, 10), p, candle(11, 12.5, 10, 12.2)}, 0.0},  // shares its high: not inside
        // Buy pressure 2.4 against 1, sell pressure 0.6 against 1.
        {"TdDifferential", {candle(13, 13.5, 12, 13), candle(12, 12.5, 11, 12), candle(11, 11.5, 9, 11.4)}, 1.0},
        {"TdDifferential", {candle(13, 13.5, 12, 13), candle(12, 12.5, 11, 12), candle(11, 11.5, 10.8, 11)}, 0.0},
    };
    for (const Case& c : cases) {
        auto ind = make(c.type, {});
        Series s = run_bars(*ind, c.bars);
        for (std::size_t i = 0; i + 1 < s.size(); ++i) EXPECT_FALSE(s[i]) << c.type;
        ASSERT_TRUE(s.back()) << c.type;
        EXPECT_EQ(*s.back(), c.signal) << c.type;
    }
}

TEST(TdParameters, RefusalsAndSaturatedLookbacks) {
    const std::string zero = "period must be greater than zero";
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* type;
        std::vector<double> params;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"TdSetup", {4, 1e-300}, zero},
        {"TdSequential", {4, 9, 1e-300, 13}, zero},
        {"TdCombo", {1e-300, 9, 2, 13}, zero},
        {"TdLines", {1e-300, 9}, zero},
        {"TdRiskLevel", {4, 1e-300}, zero},
        {"TdMovingAverage", {3, 3}, "invalid period: TD moving average ST1 period must be strictly less than ST2"},
        {"TdMovingAverage", {1e-300, 3}, zero},
        {"TdMovingAverage", {3, 16777217}, max},
        {"TdDeMarker", {16777217}, max},
        {"TdRei", {1e-300}, zero},
        // Look-backs whose window of look-back + 1 would wrap are refused.
        {"TdSetup", {1e300, 9}, max},
        {"TdSequential", {4, 9, 1e300, 13}, max},
        {"TdLines", {1e300, 9}, max},
        {"TdRiskLevel", {1e300, 9}, max},
        {"TdDWave", {1e300}, max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.type, c.params), std::string("invalid parameters for indicator ") + c.type + ": " + c.text);
    // Counts that size nothing may be as large as the reader gives.
    EXPECT_EQ(refusal("TdSetup", {4, 1e300}), "");
}

}  // namespace
}  // namespace zorvik
