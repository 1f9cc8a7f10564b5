// Candlestick patterns: one table of bars per pattern size with each pattern
// firing in both of its directions and missing narrowly, the shared window
// discipline, and the equality tolerances at zero prices and ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zorvik/factory.h"

namespace zorvik {
namespace {

// Members stand in open, high, low, close order because the tables below fill them by position.
// All four are doubles, so reordering them would still compile and silently change the meaning of
// each row.
struct Ohlc {
    double o, h, l, c;
};

// One row of a pattern table. Bars run from oldest to newest, and the bar count is itself part of
// the expectation, because check_cases compares it with the warm-up the indicator reports.
struct PatternCase {
    // Passed to build_indicator as the type to create. ExtremeBarsGiveSignals also collects these
    // names, so a pattern is covered there only once it has a row in some table.
    const char* name;
    // Holds exactly the bars needed to reach the first value. One bar too many would produce a
    // value early, and one too few would leave the judged bar without a value.
    std::vector<Ohlc> bars;  // the last bar is the judged one
    // +1.0 and -1.0 are the two directions and 0.0 means that the pattern was judged and did not
    // fire, which is different from no value at all.
    double want;
};

// Copies the four prices without checking them, so the deliberately inconsistent bar in
// RefusedBarLeavesTheWindow reaches the indicator unchanged. Value-initialising the candle zeroes
// whatever is not set here, and the volume is a constant because the rows carry none.
Candle to_candle(const Ohlc& b) {
    Candle c{};
    c.open = b.o;
    c.high = b.h;
    c.low = b.l;
    c.close = b.c;
    c.volume = 1.0;
    return c;
}

// Returns null when the factory refuses the name or the parameters. The check is an EXPECT because
// the fatal ASSERT macros need a function returning void. value() is called only on a successful
// result, and as an rvalue so that the indicator can be moved out.
IndicatorPtr make_pattern(const std::string& name, std::vector<double> params = {}) {
    auto r = build_indicator(name, params);
    EXPECT_TRUE(r.ok()) << name;
    return r.ok() ? std::move(r).value() : nullptr;
}

// Gives one entry per bar, in the same order, so an index in the result is also the index of its
// bar. The indicator keeps its state between updates, so callers pass a fresh one when they want
// to start from an empty window.
std::vector<std::optional<double>> run_pattern(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    std::vector<std::optional<double>> out;
    for (const Candle& c : bars) {
        // A new StepInput for each bar with only the candle set. It points at the caller's
        // element, so the vector must outlive the update call.
        StepInput in;
        in.candle = &c;
        out.push_back(ind.update(in));
    }
    return out;
}

// Every bar before the judged one is warm-up: no value; the judged bar gives
// the expected value.
void check_cases(const PatternCase* begin, const PatternCase* end) {
    // The tables differ in length, so they arrive as a half-open pointer range. Each row is run on
    // its own.
    for (const PatternCase* t = begin; t != end; ++t) {
        // Several rows share a name, so the zero-based row index is what identifies a failing
        // case. For example, "Doji case 1" is the row closing at 10.21.
        SCOPED_TRACE(std::string(t->name) + " case " + std::to_string(t - begin));
        // Built anew for each row, since bars left over from the row before would shift the
        // warm-up and enter the judged window.
        auto ind = make_pattern(t->name);
        // A fatal failure returns from check_cases, so the remaining rows of that table are not
        // run. This stops a null indicator from being dereferenced below.
        ASSERT_TRUE(ind);
        // The six-bar rows, LongLine and ShortLine, are the exception: they report a warm-up of 5,
        // yet the loop below expects no value on the fifth bar either, and the first value comes
        // on the sixth. For the other rows the warm-up equals the number of bars.
        EXPECT_EQ(ind->warmup_period(), t->bars.size() == 6 ? 5u : t->bars.size());
        std::vector<Candle> bars;
        for (const Ohlc& b : t->bars) bars.push_back(to_candle(b));
        auto got = run_pattern(*ind, bars);
        // Written as i + 1 < size because size - 1 would wrap around on an empty unsigned count. A
        // one-bar row skips this loop altogether.
        for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_FALSE(got[i]) << "bar " << i;
        // Must be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(got.back());
        EXPECT_EQ(*got.back(), t->want);
    }
}

// Rows often sit on both sides of a limit. Doji has a range of 2.0: a body of 0.2 is a tenth of it
// and fires, while 0.21 does not. Marubozu fires with a body of 18 in a range of 20 and misses
// with 17.9. A bar without any range is no Doji. Hammer and HangingMan give opposite signs for the
// same bar, since nothing before that bar is supplied. LongLine and ShortLine need five earlier
// bars, here each with a range of 2 and no body.
const PatternCase kOneBar[] = {
    {"Doji", {{10.0, 11.0, 9.0, 10.2}}, 1.0},
    {"Doji", {{10.0, 11.0, 9.0, 10.21}}, 0.0},
    {"Doji", {{5.0, 5.0, 5.0, 5.0}}, 0.0},
    {"DragonflyDoji", {{10.0, 10.0, 0.0, 10.0}}, 1.0},
    {"DragonflyDoji", {{10.0, 11.2, 0.0, 10.0}}, 0.0},
    {"GravestoneDoji", {{10.0, 20.0, 10.0, 10.5}}, -1.0},
    {"GravestoneDoji", {{10.0, 20.0, 8.8, 10.5}}, 0.0},
    {"LongLeggedDoji", {{10.0, 20.0, 0.0, 10.0}}, 1.0},
    {"LongLeggedDoji", {{10.0, 20.0, 0.0, 15.0}}, 0.0},
    {"RickshawMan", {{10.0, 20.0, 0.0, 10.0}}, 1.0},
    {"RickshawMan", {{6.0, 20.0, 0.0, 6.5}}, 0.0},
    {"HighWave", {{10.0, 15.0, 5.0, 11.0}}, 1.0},
    {"HighWave", {{10.0, 14.9, 5.0, 11.0}}, 0.0},
    {"Takuri", {{10.0, 10.05, 3.0, 10.0}}, 1.0},
    {"Takuri", {{10.0, 10.5, 3.0, 10.0}}, 0.0},
    {"Hammer", {{10.0, 10.5, 9.0, 10.5}}, 1.0},
    {"Hammer", {{10.0, 10.5, 9.0, 10.0}}, 0.0},
    {"HangingMan", {{10.0, 10.5, 9.0, 10.5}}, -1.0},
    {"HangingMan", {{10.0, 10.5, 9.1, 10.5}}, 0.0},
    {"InvertedHammer", {{10.0, 12.0, 10.0, 10.5}}, 1.0},
    {"InvertedHammer", {{10.0, 11.0, 10.0, 10.5}}, 0.0},
    {"ShootingStar", {{10.5, 12.0, 10.0, 10.0}}, -1.0},
    {"ShootingStar", {{10.5, 12.0, 9.4, 10.0}}, 0.0},
    {"SpinningTop", {{10.0, 13.0, 7.0, 11.0}}, 1.0},
    {"SpinningTop", {{11.0, 13.0, 7.0, 10.0}}, -1.0},
    {"SpinningTop", {{10.0, 12.9, 7.0, 11.0}}, 0.0},
    {"Marubozu", {{1.0, 20.0, 0.0, 19.0}}, 1.0},
    {"Marubozu", {{19.0, 20.0, 0.0, 1.0}}, -1.0},
    {"Marubozu", {{1.0, 20.0, 0.0, 18.9}}, 0.0},
    {"BeltHold", {{10.0, 20.0, 10.0, 15.0}}, 1.0},
    {"BeltHold", {{20.0, 20.0, 10.0, 15.0}}, -1.0},
    {"BeltHold", {{10.0, 20.0, 10.0, 14.9}}, 0.0},
    {"OpeningMarubozu", {{10.0, 20.0, 10.0, 17.0}}, 1.0},
    {"OpeningMarubozu", {{20.0, 20.0, 10.0, 13.0}}, -1.0},
    {"OpeningMarubozu", {{10.0, 20.0, 10.0, 15.0}}, 0.0},
    {"ClosingMarubozu", {{11.0, 20.0, 10.0, 20.0}}, 1.0},
    {"ClosingMarubozu", {{19.0, 20.0, 10.0, 10.0}}, -1.0},
    {"ClosingMarubozu", {{11.0, 20.0, 10.0, 19.4}}, 0.0},
    {"LongLine", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 15.0, 10.0, 14.0}}, 1.0},
    {"LongLine", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {14.0, 15.0, 10.0, 10.0}}, -1.0},
    {"LongLine", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 12.0, 10.0, 11.5}}, 0.0},
    {"ShortLine", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 10.0, 10.8}}, 1.0},
    {"ShortLine", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {7.0, 7.0, 7.0, 7.0}}, -1.0},
    {"ShortLine", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 10.0, 10.4}}, 0.0},
};

// Ties matter in these rows. Engulfing may share one edge of the earlier body but not both:
// closing at 11.01 over an open of 11.0 fires, closing at 11.0 does not. In KickingByLength the
// longer body sets the sign and equal bodies take the first bar's direction, so a falling 2
// followed by a rising 2 gives -1. For Tweezer, lows of 100 and 100.09 match but 100.11 does not;
// with all prices zero both ends match and the low side wins, giving +1.
const PatternCase kTwoBar[] = {
    {"Engulfing", {{11.0, 11.5, 9.5, 10.0}, {10.0, 11.5, 9.5, 11.01}}, 1.0},
    {"Engulfing", {{10.0, 11.5, 9.5, 11.0}, {11.0, 11.5, 9.5, 9.9}}, -1.0},
    {"Engulfing", {{11.0, 11.5, 9.5, 10.0}, {10.0, 11.5, 9.5, 11.0}}, 0.0},
    {"Engulfing", {{10.0, 11.0, 9.0, 10.0}, {9.0, 12.0, 8.0, 11.5}}, 0.0},
    {"Harami", {{12.0, 12.5, 7.5, 8.0}, {9.0, 11.0, 9.0, 10.0}}, 1.0},
    {"Harami", {{8.0, 12.5, 7.5, 12.0}, {10.0, 11.0, 9.0, 9.0}}, -1.0},
    {"Harami", {{12.0, 12.5, 7.5, 8.0}, {9.0, 12.5, 9.0, 12.1}}, 0.0},
    {"HaramiCross", {{12.0, 12.5, 7.5, 8.0}, {10.0, 11.0, 9.0, 10.05}}, 1.0},
    {"HaramiCross", {{8.0, 12.5, 7.5, 12.0}, {10.0, 11.0, 9.0, 10.05}}, -1.0},
    {"HaramiCross", {{10.0, 10.0, 10.0, 10.0}, {10.0, 11.0, 9.0, 10.0}}, -1.0},
    {"HaramiCross", {{12.0, 12.5, 7.5, 8.0}, {10.0, 11.0, 9.0, 10.3}}, 0.0},
    {"PiercingDarkCloud", {{12.0, 12.5, 9.5, 10.0}, {9.0, 11.6, 9.0, 11.5}}, 1.0},
    {"PiercingDarkCloud", {{10.0, 12.5, 9.5, 12.0}, {13.0, 13.0, 10.4, 10.5}}, -1.0},
    {"PiercingDarkCloud", {{12.0, 12.5, 9.5, 10.0}, {9.0, 11.6, 9.0, 11.0}}, 0.0},
    {"Counterattack", {{12.0, 12.2, 9.8, 10.0}, {8.0, 10.2, 7.8, 10.0}}, 1.0},
    {"Counterattack", {{10.0, 12.2, 9.8, 12.0}, {14.0, 14.2, 11.8, 12.0}}, -1.0},
    {"Counterattack", {{12.0, 12.2, 9.8, 10.0}, {8.0, 10.3, 7.8, 10.3}}, 0.0},
    {"Counterattack", {{10.0, 10.0, 10.0, 10.0}, {10.0, 10.0, 10.0, 10.0}}, 0.0},
    {"Kicking", {{12.0, 12.0, 10.0, 10.0}, {13.0, 15.0, 13.0, 15.0}}, 1.0},
    {"Kicking", {{10.0, 12.0, 10.0, 12.0}, {9.0, 9.0, 7.0, 7.0}}, -1.0},
    {"Kicking", {{12.0, 12.0, 10.0, 10.0}, {12.0, 15.0, 12.0, 15.0}}, 0.0},
    {"KickingByLength", {{12.0, 12.0, 10.0, 10.0}, {13.0, 16.0, 13.0, 16.0}}, 1.0},
    {"KickingByLength", {{12.0, 12.0, 10.0, 10.0}, {13.0, 15.0, 13.0, 15.0}}, -1.0},
    {"KickingByLength", {{10.0, 12.0, 10.0, 12.0}, {9.0, 9.0, 7.0, 7.0}}, 1.0},
    {"KickingByLength", {{10.0, 12.0, 10.0, 12.0}, {9.0, 9.0, 6.0, 6.0}}, -1.0},
    {"SeparatingLines", {{10.0, 10.5, 7.5, 8.0}, {10.0, 14.0, 10.0, 13.5}}, 1.0},
    {"SeparatingLines", {{10.0, 12.5, 9.5, 12.0}, {10.0, 10.0, 6.0, 6.5}}, -1.0},
    {"SeparatingLines", {{10.0, 10.5, 7.5, 8.0}, {10.2, 14.0, 10.0, 13.5}}, 0.0},
    {"DojiStar", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.5, 8.5, 9.05}}, 1.0},
    {"DojiStar", {{10.0, 12.2, 9.8, 12.0}, {13.0, 13.5, 12.5, 13.05}}, -1.0},
    {"DojiStar", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.5, 8.5, 9.2}}, 0.0},
    {"Tweezer", {{101.0, 102.0, 100.0, 101.5}, {101.0, 103.0, 100.09, 102.0}}, 1.0},
    {"Tweezer", {{101.0, 102.0, 100.0, 101.5}, {101.0, 103.0, 100.11, 102.0}}, 0.0},
    {"Tweezer", {{101.0, 102.0, 100.0, 101.5}, {101.5, 102.05, 101.0, 101.2}}, -1.0},
    {"Tweezer", {{0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}}, 1.0},
    {"MatchingLow", {{12.0, 12.0, 9.0, 10.0}, {11.5, 12.0, 9.5, 10.05}}, 1.0},
    {"MatchingLow", {{12.0, 12.0, 9.0, 10.0}, {11.5, 12.0, 9.5, 10.2}}, 0.0},
    {"HomingPigeon", {{12.0, 12.0, 9.0, 10.0}, {11.5, 11.6, 10.0, 10.5}}, 1.0},
    {"HomingPigeon", {{12.0, 12.0, 9.0, 10.0}, {12.0, 12.0, 10.0, 10.0}}, 0.0},
    {"InNeck", {{12.0, 12.5, 9.5, 10.0}, {9.0, 10.2, 9.0, 10.1}}, -1.0},
    {"InNeck", {{12.0, 12.5, 9.5, 10.0}, {9.0, 10.3, 9.0, 10.25}}, 0.0},
    {"OnNeck", {{12.0, 12.5, 9.5, 10.0}, {9.0, 9.6, 8.8, 9.55}}, -1.0},
    {"OnNeck", {{12.0, 12.5, 9.5, 10.0}, {9.0, 9.8, 8.8, 9.7}}, 0.0},
    {"Thrusting", {{12.0, 12.5, 9.5, 10.0}, {9.0, 11.0, 9.0, 10.8}}, -1.0},
    {"Thrusting", {{12.0, 12.5, 9.5, 10.0}, {9.0, 11.0, 9.0, 11.0}}, 0.0},
};

// Limits are not alike across patterns. With a first body from 12 to 10, MorningDojiStar fires on
// a close exactly at the midpoint, 11.0, whereas ThreeInside needs a close beyond the first open:
// 12.5 fires and 12.0 does not. Hikkake answers against the break: a third bar with lower high and
// lower low gives +1, and an inside bar that equals the first high of 12.0 does not count. The
// last three rows put compared prices at zero or below, where a tolerance proportional to price
// shrinks to nothing and equal values must still match.
const PatternCase kThreeBar[] = {
    {"MorningEveningStar", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.6, 8.8, 9.5}, {9.8, 12.0, 9.7, 11.5}}, 1.0},
    {"MorningEveningStar", {{10.0, 12.2, 9.8, 12.0}, {12.5, 13.2, 12.4, 13.0}, {12.2, 12.3, 10.0, 10.5}}, -1.0},
    {"MorningEveningStar", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.6, 8.8, 9.5}, {9.8, 12.0, 9.7, 10.5}}, 0.0},
    {"MorningDojiStar", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.5, 8.5, 9.05}, {9.6, 11.5, 9.5, 11.0}}, 1.0},
    {"MorningDojiStar", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.5, 8.5, 9.05}, {9.6, 11.5, 9.5, 10.6}}, 0.0},
    {"EveningDojiStar", {{10.0, 12.2, 9.8, 12.0}, {13.0, 13.5, 12.5, 12.95}, {12.4, 12.5, 10.5, 11.0}}, -1.0},
    {"EveningDojiStar", {{10.0, 12.2, 9.8, 12.0}, {13.0, 13.5, 12.5, 12.95}, {13.0, 13.0, 10.5, 11.0}}, 0.0},
    {"AbandonedBaby", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.5, 8.5, 9.0}, {10.0, 11.5, 9.9, 11.0}}, 1.0},
    {"AbandonedBaby", {{10.0, 12.2, 9.8, 12.0}, {13.0, 13.5, 12.5, 13.0}, {12.0, 12.1, 10.5, 11.0}}, -1.0},
    {"AbandonedBaby", {{12.0, 12.2, 9.8, 10.0}, {9.0, 9.5, 8.5, 9.02}, {10.0, 11.5, 9.9, 11.0}}, 0.0},
    {"Tristar", {{10.0, 11.0, 9.0, 10.0}, {8.0, 9.0, 7.0, 8.0}, {9.0, 10.0, 8.0, 9.0}}, 1.0},
    {"Tristar", {{10.0, 11.0, 9.0, 10.0}, {12.0, 13.0, 11.0, 12.0}, {11.0, 12.0, 10.0, 11.0}}, -1.0},
    {"Tristar", {{10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}, {10.0, 11.0, 9.0, 10.0}}, 0.0},
    {"ThreeInside", {{12.0, 12.5, 7.5, 8.0}, {9.0, 11.0, 9.0, 10.0}, {10.0, 13.0, 10.0, 12.5}}, 1.0},
    {"ThreeInside", {{8.0, 12.5, 7.5, 12.0}, {11.0, 11.0, 9.0, 10.0}, {10.0, 10.0, 7.0, 7.5}}, -1.0},
    {"ThreeInside", {{12.0, 12.5, 7.5, 8.0}, {9.0, 11.0, 9.0, 10.0}, {10.0, 13.0, 10.0, 12.0}}, 0.0},
    {"ThreeOutside", {{11.0, 11.5, 9.5, 10.0}, {9.9, 12.0, 9.9, 11.5}, {11.5, 13.0, 11.5, 12.5}}, 1.0},
    {"ThreeOutside", {{10.0, 11.5, 9.5, 11.0}, {11.1, 11.1, 9.0, 9.5}, {9.5, 9.5, 8.0, 8.5}}, -1.0},
    {"ThreeOutside", {{11.0, 11.5, 9.5, 10.0}, {9.9, 12.0, 9.9, 11.5}, {11.5, 13.0, 11.4, 11.5}}, 0.0},
    {"ThreeSoldiersOrCrows", {{10.0, 11.0, 10.0, 11.0}, {10.0, 12.0, 10.0, 12.0}, {12.0, 13.0, 12.0, 13.0}}, 1.0},
    {"ThreeSoldiersOrCrows", {{13.0, 13.0, 11.8, 12.0}, {12.5, 12.6, 10.8, 11.0}, {11.5, 11.6, 9.8, 10.0}}, -1.0},
    {"ThreeSoldiersOrCrows", {{10.0, 11.0, 10.0, 11.0}, {10.0, 12.0, 10.0, 12.0}, {12.1, 13.0, 12.0, 13.0}}, 0.0},
    {"IdenticalThreeCrows", {{13.0, 13.0, 11.8, 12.0}, {12.0, 12.1, 10.9, 11.0}, {11.0, 11.0, 9.9, 10.0}}, -1.0},
    {"IdenticalThreeCrows", {{13.0, 13.0, 11.8, 12.0}, {12.5, 12.6, 10.8, 11.0}, {11.0, 11.0, 9.9, 10.0}}, 0.0},
    {"ThreeStarsInSouth", {{12.0, 12.2, 6.0, 9.0}, {11.0, 11.5, 8.0, 9.5}, {9.2, 9.2, 9.0, 9.0}}, 1.0},
    {"ThreeStarsInSouth", {{12.0, 12.2, 6.0, 9.0}, {11.0, 11.5, 8.0, 9.5}, {9.2, 9.3, 9.0, 9.0}}, 0.0},
    {"AdvanceBlock", {{10.0, 11.2, 9.9, 11.0}, {10.5, 11.8, 10.4, 11.4}, {11.0, 12.5, 10.9, 11.7}}, -1.0},
    {"AdvanceBlock", {{10.0, 11.2, 9.9, 11.0}, {10.5, 11.8, 10.4, 11.4}, {11.0, 12.5, 10.9, 11.9}}, 0.0},
    {"StalledPattern", {{10.0, 11.1, 9.9, 11.0}, {10.9, 12.1, 10.8, 12.0}, {12.0, 12.5, 11.9, 12.1}}, -1.0},
    {"StalledPattern", {{10.0, 11.1, 9.9, 11.0}, {10.9, 12.1, 10.8, 12.0}, {11.5, 12.5, 11.4, 12.1}}, 0.0},
    {"TwoCrows", {{10.0, 12.0, 10.0, 12.0}, {13.0, 13.5, 12.5, 12.5}, {12.8, 12.9, 10.8, 11.0}}, -1.0},
    {"TwoCrows", {{10.0, 12.0, 10.0, 12.0}, {13.0, 13.5, 12.5, 12.5}, {13.0, 13.0, 10.8, 11.0}}, 0.0},
    {"UpsideGapTwoCrows", {{10.0, 12.0, 10.0, 12.0}, {13.0, 13.5, 12.5, 12.5}, {13.2, 13.3, 12.2, 12.3}}, -1.0},
    {"UpsideGapTwoCrows", {{10.0, 12.0, 10.0, 12.0}, {13.0, 13.5, 12.5, 12.5}, {13.2, 13.3, 12.0, 12.0}}, 0.0},
    {"UniqueThreeRiver", {{12.0, 12.2, 9.8, 10.0}, {11.0, 11.5, 9.0, 10.5}, {9.5, 10.0, 9.0, 9.6}}, 1.0},
    {"UniqueThreeRiver", {{12.0, 12.2, 9.8, 10.0}, {11.0, 11.5, 9.0, 10.5}, {9.5, 10.6, 9.0, 9.6}}, 0.0},
    {"StickSandwich", {{12.0, 12.0, 10.0, 10.0}, {10.5, 12.0, 10.5, 11.5}, {12.0, 12.2, 9.9, 10.1}}, 1.0},
    {"StickSandwich", {{12.0, 12.0, 10.0, 10.0}, {10.5, 12.0, 10.5, 11.5}, {12.0, 12.2, 9.9, 10.3}}, 0.0},
    {"TasukiGap", {{10.0, 11.0, 10.0, 11.0}, {11.5, 13.0, 11.5, 12.5}, {12.0, 12.0, 11.2, 11.3}}, 1.0},
    {"TasukiGap", {{12.0, 12.0, 11.0, 11.0}, {10.5, 10.5, 9.0, 9.5}, {10.0, 10.8, 10.0, 10.7}}, -1.0},
    {"TasukiGap", {{10.0, 11.0, 10.0, 11.0}, {11.5, 13.0, 11.5, 12.5}, {12.0, 12.0, 10.8, 10.9}}, 0.0},
    {"UpsideGapThreeMethods", {{10.0, 12.0, 10.0, 12.0}, {12.5, 14.0, 12.5, 14.0}, {13.0, 13.0, 10.5, 11.0}}, 1.0},
    {"UpsideGapThreeMethods", {{10.0, 12.0, 10.0, 12.0}, {12.5, 14.0, 12.5, 14.0}, {13.0, 13.0, 9.5, 9.8}}, 0.0},
    {"DownsideGapThreeMethods", {{14.0, 14.0, 12.0, 12.0}, {11.5, 11.5, 10.0, 10.0}, {11.0, 13.5, 11.0, 13.0}}, -1.0},
    {"DownsideGapThreeMethods", {{14.0, 14.0, 12.0, 12.0}, {11.5, 11.5, 10.0, 10.0}, {11.0, 14.5, 11.0, 14.2}}, 0.0},
    {"GapSideBySideWhite", {{10.0, 11.0, 10.0, 11.0}, {12.0, 13.0, 12.0, 13.0}, {12.05, 13.1, 12.0, 13.05}}, 1.0},
    {"GapSideBySideWhite", {{14.0, 14.0, 12.0, 12.0}, {10.0, 11.0, 10.0, 11.0}, {10.05, 11.0, 10.0, 11.0}}, -1.0},
    {"GapSideBySideWhite", {{10.0, 11.0, 10.0, 11.0}, {12.0, 13.0, 12.0, 13.0}, {12.2, 13.3, 12.0, 13.2}}, 0.0},
    {"Hikkake", {{10.0, 12.0, 8.0, 11.0}, {10.0, 11.0, 9.0, 10.5}, {10.0, 10.5, 8.5, 9.0}}, 1.0},
    {"Hikkake", {{10.0, 12.0, 8.0, 11.0}, {10.0, 11.0, 9.0, 10.5}, {10.0, 11.5, 9.5, 11.0}}, -1.0},
    {"Hikkake", {{10.0, 12.0, 8.0, 11.0}, {10.0, 12.0, 9.0, 10.5}, {10.0, 10.5, 8.5, 9.0}}, 0.0},
    {"AbandonedBaby", {{2.0, 2.0, 1.0, 1.0}, {0.0, 0.0, 0.0, 0.0}, {1.0, 2.0, 1.0, 2.0}}, 1.0},
    {"IdenticalThreeCrows", {{1.0, 1.0, 0.0, 0.0}, {0.0, 0.0, -1.0, -1.0}, {-1.0, -1.0, -2.0, -2.0}}, -1.0},
    {"ThreeStarsInSouth", {{3.0, 3.0, -3.0, 0.0}, {2.0, 2.5, -1.0, 0.5}, {0.0, 0.0, -0.5, -0.5}}, 1.0},
};

// ThreeLineStrike takes its sign from the first three bars, not from the strike: three rising bars
// and a fall to 9.8, below the first open of 10.0, give +1, while a close at exactly 10.0 gives 0.
// In HikkakeModified the miss differs from the first row only in the second bar's close, moved
// from 7.5 near its low to 10.0, the middle of its 7 to 13 range.
const PatternCase kFourBar[] = {
    {"ThreeLineStrike", {{10.0, 11.2, 9.9, 11.0}, {10.5, 12.2, 10.4, 12.0}, {11.5, 13.2, 11.4, 13.0}, {13.5, 13.6, 9.5, 9.8}}, 1.0},
    {"ThreeLineStrike", {{13.0, 13.0, 11.8, 12.0}, {12.5, 12.6, 10.8, 11.0}, {11.5, 11.6, 9.8, 10.0}, {9.5, 13.5, 9.4, 13.2}}, -1.0},
    {"ThreeLineStrike", {{10.0, 11.2, 9.9, 11.0}, {10.5, 12.2, 10.4, 12.0}, {11.5, 13.2, 11.4, 13.0}, {13.5, 13.6, 9.5, 10.0}}, 0.0},
    {"HikkakeModified", {{10.0, 14.0, 6.0, 12.0}, {9.0, 13.0, 7.0, 7.5}, {9.0, 12.0, 8.0, 10.0}, {9.0, 11.0, 7.5, 8.0}}, 1.0},
    {"HikkakeModified", {{10.0, 14.0, 6.0, 12.0}, {9.0, 13.0, 7.0, 12.5}, {9.0, 12.0, 8.0, 10.0}, {11.0, 12.5, 8.5, 12.0}}, -1.0},
    {"HikkakeModified", {{10.0, 14.0, 6.0, 12.0}, {9.0, 13.0, 7.0, 10.0}, {9.0, 12.0, 8.0, 10.0}, {9.0, 11.0, 7.5, 8.0}}, 0.0},
    {"ConcealingBabySwallow", {{20.0, 20.0, 18.0, 18.0}, {17.5, 17.5, 15.0, 15.0}, {14.0, 16.0, 13.0, 13.5}, {16.5, 16.5, 12.0, 12.5}}, 1.0},
    {"ConcealingBabySwallow", {{20.0, 20.0, 18.0, 18.0}, {17.5, 17.5, 15.0, 15.0}, {14.0, 16.0, 13.0, 13.5}, {15.5, 16.5, 12.0, 12.5}}, 0.0},
};

const PatternCase kFiveBar[] = {
    {"RisingThreeMethods", {{10.0, 15.2, 9.8, 15.0}, {14.5, 14.6, 13.5, 14.0}, {14.0, 14.1, 12.9, 13.5}, {13.5, 13.6, 12.4, 13.0}, {13.5, 16.2, 13.4, 16.0}}, 1.0},
    {"RisingThreeMethods", {{10.0, 15.2, 9.8, 15.0}, {15.6, 15.8, 15.3, 15.4}, {14.0, 14.1, 12.9, 13.5}, {13.5, 13.6, 12.4, 13.0}, {13.5, 16.2, 13.4, 16.0}}, 0.0},
    {"FallingThreeMethods", {{15.0, 15.2, 9.8, 10.0}, {10.5, 11.5, 10.4, 11.0}, {11.0, 12.1, 10.9, 11.5}, {11.5, 12.6, 11.4, 12.0}, {11.5, 11.6, 8.8, 9.0}}, -1.0},
    {"FallingThreeMethods", {{15.0, 15.2, 9.8, 10.0}, {10.5, 11.5, 10.4, 11.0}, {11.0, 12.1, 10.9, 11.5}, {11.5, 12.6, 11.4, 12.0}, {12.5, 12.6, 8.8, 9.0}}, 0.0},
    {"MatHold", {{10.0, 15.2, 9.8, 15.0}, {15.5, 16.0, 15.4, 16.0}, {15.5, 15.6, 14.0, 14.5}, {14.5, 14.6, 13.5, 14.0}, {14.0, 17.0, 14.0, 16.5}}, 1.0},
    {"MatHold", {{10.0, 15.2, 9.8, 15.0}, {15.5, 16.0, 15.4, 16.0}, {15.5, 15.6, 14.0, 14.5}, {14.5, 14.6, 12.5, 14.0}, {14.0, 17.0, 14.0, 16.5}}, 0.0},
    {"LadderBottom", {{15.0, 15.0, 13.0, 13.0}, {14.0, 14.0, 12.0, 12.0}, {13.0, 13.0, 11.0, 11.0}, {11.5, 12.0, 10.0, 10.2}, {12.0, 13.0, 12.0, 13.0}}, 1.0},
    {"LadderBottom", {{15.0, 15.0, 13.0, 13.0}, {14.0, 14.0, 12.0, 12.0}, {13.0, 13.0, 11.0, 11.0}, {11.5, 12.0, 10.0, 10.2}, {12.0, 13.0, 12.0, 12.0}}, 0.0},
    {"Breakaway", {{12.0, 12.0, 10.0, 10.0}, {9.0, 9.0, 7.0, 7.5}, {7.5, 8.5, 6.5, 7.0}, {7.0, 8.0, 6.0, 6.5}, {6.5, 9.6, 6.4, 9.5}}, 1.0},
    {"Breakaway", {{10.0, 12.0, 10.0, 12.0}, {13.0, 15.0, 13.0, 14.5}, {14.5, 15.5, 14.0, 15.0}, {15.0, 16.0, 14.5, 15.8}, {15.5, 15.6, 12.4, 12.5}}, -1.0},
    {"Breakaway", {{12.0, 12.0, 10.0, 10.0}, {9.0, 9.0, 7.0, 7.5}, {7.5, 8.5, 6.5, 7.0}, {7.0, 8.0, 6.0, 6.5}, {6.5, 10.0, 6.4, 10.0}}, 0.0},
};
// std::begin and std::end take the length from the array itself, so a row added to a table is run
// without further changes. This table also holds the six-bar rows.
TEST(Candlesticks, OneBarPatterns) { check_cases(std::begin(kOneBar), std::end(kOneBar)); }
TEST(Candlesticks, TwoBarPatterns) { check_cases(std::begin(kTwoBar), std::end(kTwoBar)); }
TEST(Candlesticks, ThreeBarPatterns) { check_cases(std::begin(kThreeBar), std::end(kThreeBar)); }
TEST(Candlesticks, FourBarPatterns) { check_cases(std::begin(kFourBar), std::end(kFourBar)); }
TEST(Candlesticks, FiveBarPatterns) { check_cases(std::begin(kFiveBar), std::end(kFiveBar)); }

// A refused bar inside the pattern changes nothing: the pattern is judged over
// the last valid bars, exactly as without the refused one.
TEST(Candlesticks, RefusedBarLeavesTheWindow) {
    // Open and close are ordinary finite prices between the two extremes, so the order of high and
    // low is the only thing wrong with this bar.
    const Ohlc bad{10.0, 9.0, 11.0, 10.0};  // high below low
    // The one-bar table is left out because a single bar has no inside to interrupt. In this list
    // the arrays decay to pointers and lose their length, so only the first row can be used.
    for (const PatternCase* table : {kTwoBar, kThreeBar, kFourBar, kFiveBar}) {
        // The first row of each of these tables has to be a firing one. With an expected 0.0, a
        // disturbed window could give the same answer as an intact one.
        const PatternCase& t = table[0];
        SCOPED_TRACE(t.name);
        auto ind = make_pattern(t.name);
        std::vector<Candle> bars;
        for (const Ohlc& b : t.bars) {
            // A refused bar goes before every valid one. For Engulfing the steps are bad, first,
            // bad, second: a bad bar counted towards the warm-up would bring a value at step 1,
            // and one kept in the window would replace the first bar when the second is judged.
            bars.push_back(to_candle(bad));
            bars.push_back(to_candle(b));
        }
        auto got = run_pattern(*ind, bars);
        // Covers the refused steps as well as the warm-up, so a refused bar must itself give no
        // value.
        for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_FALSE(got[i]) << "step " << i;
        ASSERT_TRUE(got.back());
        EXPECT_EQ(*got.back(), t.want);
    }
}

// Parameters are ignored: the fixed fractions cannot be changed.
TEST(Candlesticks, ParametersAreIgnored) {
    // Two separate indicators, because each run leaves its bars behind in the window.
    auto plain = make_pattern("Doji");
    auto with = make_pattern("Doji", {14.0, 2.5});
    // The bodies are 0.100 and 0.105 of the range, one on each side of the Doji limit. A parameter
    // that moved the limit below the first or up to the second would change one of the two
    // results.
    std::vector<Candle> bars = {to_candle({10.0, 11.0, 9.0, 10.2}), to_candle({10.0, 11.0, 9.0, 10.21})};
    // Compares the optionals themselves, so a missing value on one side counts as a difference
    // too.
    EXPECT_EQ(run_pattern(*plain, bars), run_pattern(*with, bars));
}

// Bars at the edge of the double range (a range that overflows to infinity)
// and at zero still give one of -1, 0, +1 from every type.
TEST(Candlesticks, ExtremeBarsGiveSignals) {
    // The largest finite double. The distance from -big to big is twice that and overflows to
    // infinity, so fractions of the range are computed from an infinite value.
    const double big = std::numeric_limits<double>::max();
    // Besides the overflowing ranges, these bars bring a range of zero, zeros of both signs and
    // prices around 1e-300, where products and ratios can underflow or divide by zero.
    const std::vector<Ohlc> extreme = {{0.0, big, -big, big},  {big, big, -big, -big}, {0.0, 0.0, 0.0, 0.0},
                                       {-0.0, 0.0, -0.0, 0.0}, {1e-300, 2e-300, 0.0, 0.0}, {-big, big, -big, 0.0}};
    // A set, because each pattern has several rows and AbandonedBaby, for instance, appears in two
    // places of its table.
    std::set<std::string> names;
    for (const PatternCase& t : kOneBar) names.insert(t.name);
    for (const PatternCase& t : kTwoBar) names.insert(t.name);
    for (const PatternCase& t : kThreeBar) names.insert(t.name);
    for (const PatternCase& t : kFourBar) names.insert(t.name);
    for (const PatternCase& t : kFiveBar) names.insert(t.name);
    // 18 one-bar, 15 two-bar, 21 three-bar, 3 four-bar and 5 five-bar names. Adding or removing a
    // pattern means updating this number; it guards against a type dropping out of the run
    // unnoticed.
    ASSERT_EQ(names.size(), 62u);
    for (const std::string& name : names) {
        auto ind = make_pattern(name);
        std::vector<Candle> bars;
        // Three rounds of six bars make 18 steps, enough to fill even the six-bar windows, and the
        // repetition also places the last extreme bar directly before the first.
        for (int round = 0; round < 3; ++round)
            for (const Ohlc& b : extreme) bars.push_back(to_candle(b));
        for (const auto& v : run_pattern(*ind, bars)) {
            // Steps without a value, such as those in the warm-up, have no signal to judge.
            if (!v) continue;
            // NaN compares unequal to everything, so a NaN leaking out of infinity minus infinity
            // or zero over zero fails here. A result of -0.0 passes as 0.0.
            EXPECT_TRUE(*v == 1.0 || *v == -1.0 || *v == 0.0) << name;
        }
    }
}

}  // namespace
}  // namespace zorvik
