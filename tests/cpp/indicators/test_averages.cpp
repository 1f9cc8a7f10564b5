// The averages family: recursive, adaptive and MESA averages and the Alligator
// lines; the window averages (with Inertia's regression of the RVI beside
// them); the simple and exponential chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "type_helpers.h"
#include "zorvik/factory.h"
#include "zorvik/steps/cmo.h"
#include "zorvik/steps/linreg.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/steps/rvi_volatility.h"
#include "zorvik/steps/wma.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik {
namespace {

namespace smoothers {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::make;

// Gives the marker "<built>" on success, so one string comparison in the table of error texts
// covers both accepted and refused parameters.
std::string build_error(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    return r.ok() ? "<built>" : r.error().text();
}

std::optional<double> step_bar(StreamingIndicator& ind, double open, double high, double low, double close) {
    Candle c{0, open, high, low, close, 1.0};
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

// With the four prices equal, the median price is the close too, so types that read the whole bar
// can share one close series with those that read only the close.
std::optional<double> step(StreamingIndicator& ind, double close) {
    return step_bar(ind, close, close, close, close);
}

// A positive wavy series with a trend, so every adaptive factor moves.
std::vector<double> wavy(std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        // The two waves take away at most 7 from a base of 100 that only rises, so the values stay
        // above 90 and suit types that need positive prices.
        v.push_back(100.0 + 0.3 * t + 5.0 * std::sin(t * 0.45) + 2.0 * std::cos(t * 1.7));
    }
    return v;
}

// `warmup` counts inputs from 1, so the first value is due at index warmup - 1. `whole_bar` marks
// a type that refuses a bar whose high is below its low, even if its close is fine.
struct Case {
    const char* name;
    std::vector<double> params;
    std::size_t warmup;
    bool whole_bar;
};

const std::vector<Case>& cases() {
    // The warm-ups follow from the parameters: the Alligator waits for its longest line, 13; Kama
    // needs one close before its window, 10 + 1; Vidya's comes from its second parameter, 5 + 1.
    static const std::vector<Case> c = {
        {"Smma", {5}, 5, false},
        {"McGinleyDynamic", {5}, 5, false},
        {"HoltWinters", {0.5, 0.3}, 2, false},
        {"Alligator", {13, 8, 5}, 13, true},
        {"GatorOscillator", {5, 8, 3}, 8, true},
        {"Kama", {10, 2, 30}, 11, false},
        {"Vidya", {9, 5}, 6, false},
        {"Frama", {10}, 10, false},
        {"Jma", {7, 50, 2}, 1, false},
        {"AdaptiveLaguerreFilter", {6}, 6, false},
        {"Mama", {0.5, 0.05}, 33, false},
        {"Fama", {0.5, 0.05}, 33, false},
    };
    return c;
}

TEST(AveragesSmoothersStreams, FirstValueComesAtTheWarmupAndEveryStepAfter) {
    const auto series = wavy(80);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        EXPECT_EQ(ind->warmup_period(), c.warmup);
        for (std::size_t i = 0; i < series.size(); ++i) {
            auto v = step(*ind, series[i]);
            // Checks both directions: a value before the warm-up fails just as a gap after it
            // does. The longest warm-up here is 33, so 80 inputs leave at least 48 steps with
            // values.
            ASSERT_EQ(v.has_value(), i + 1 >= c.warmup) << "input " << i + 1;
            if (v) {
                EXPECT_TRUE(std::isfinite(*v));
            }
        }
    }
}

// Two instances of a type get the same series, but one also gets bad inputs in between. If a
// refused input moved a count, a sum or a window, the two would drift apart at a later step.
TEST(AveragesSmoothersStreams, RefusedInputChangesNothing) {
    const auto series = wavy(70);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto clean = make(c.name, c.params);
        auto noisy = make(c.name, c.params);
        ASSERT_TRUE(clean && noisy);
        for (std::size_t i = 0; i < series.size(); ++i) {
            // Bad inputs come before the 4th, 11th, 18th input and so on, so for the types with
            // long warm-ups they fall both while the window fills and after it is full.
            if (i % 7 == 3) {
                EXPECT_FALSE(step(*noisy, kNaN));
                EXPECT_FALSE(step(*noisy, std::numeric_limits<double>::infinity()));
                // High below low: whole-bar types refuse the bar.
                if (c.whole_bar) {
                    // The close, 10, is an ordinary number. A type that reads only the close would
                    // accept this bar and move its state, so the check is limited to whole-bar
                    // types.
                    EXPECT_FALSE(step_bar(*noisy, 10.0, 9.0, 11.0, 10.0));
                }
            }
            auto a = step(*clean, series[i]);
            auto b = step(*noisy, series[i]);
            ASSERT_EQ(a.has_value(), b.has_value()) << "input " << i + 1;
            if (a) {
                // Exact equality, not a tolerance: both instances do the same arithmetic on the
                // same accepted inputs, so a difference in the last digit already means that a
                // refused input left a trace.
                EXPECT_EQ(*a, *b) << "input " << i + 1;
                auto oa = clean->outputs();
                auto ob = noisy->outputs();
                ASSERT_EQ(oa.size(), ob.size());
                for (std::size_t k = 0; k < oa.size(); ++k) EXPECT_EQ(oa[k].value, ob[k].value);
            }
        }
    }
}

// Closes near the largest double overflow the recursions; no value may turn
// infinite or NaN, and ordinary closes afterwards still produce values.
TEST(AveragesSmoothersStreams, ExtremeClosesNeverPoisonTheState) {
    std::vector<double> series = wavy(40);
    // The signs alternate so that differences overflow as well as sums: from 1.7e308 to -1.7e308
    // is 3.4e308, beyond the largest double of about 1.8e308.
    for (int i = 0; i < 6; ++i) series.push_back(i % 2 ? -1.7e308 : 1.7e308);
    for (double x : wavy(80)) series.push_back(x);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        std::optional<double> v;
        for (double x : series) {
            v = step(*ind, x);
            if (v) {
                EXPECT_TRUE(std::isfinite(*v)) << x;
            }
            // The named outputs are checked even on steps where the update gave no value, since a
            // stale or half-updated output could be infinite there.
            for (const auto& o : ind->outputs()) EXPECT_TRUE(std::isfinite(o.value)) << o.name;
        }
        // `v` now belongs to the last ordinary close. The 80 closes after the extremes outnumber
        // the longest warm-up, 33, so even a type that had to start over would be producing again.
        EXPECT_TRUE(v.has_value());
    }
}

TEST(AveragesSmoothersValues, RecursiveSmoothers) {
    auto smma = make("Smma", {3});
    EXPECT_FALSE(step(*smma, 3));
    EXPECT_FALSE(step(*smma, 6));
    // The seed is the plain mean of the first three closes, (3 + 6 + 9) / 3 = 6; the recursion
    // takes over from the next close.
    EXPECT_EQ(step(*smma, 9), 6.0);
    EXPECT_EQ(step(*smma, 12), 8.0);  // (12 + 6 * 2) / 3

    auto smma1 = make("Smma", {1});
    // With period 1 the previous value has weight 0, so the close must come back exactly, negative
    // closes included.
    for (double x : {5.0, -2.5, 7.25}) EXPECT_EQ(step(*smma1, x), x);

    auto hw = make("HoltWinters", {0.5, 0.5});
    EXPECT_FALSE(step(*hw, 10));
    // The second close seeds the level at 12 and the trend at 12 - 10 = 2, and the value is their
    // sum.
    EXPECT_EQ(step(*hw, 12), 14.0);
    // level 0.5 * 13 + 14 * 0.5 = 13.5; trend 2 * 0.5 + 0.5 * 1.5 = 1.75
    EXPECT_EQ(step(*hw, 13), 15.25);

    auto hw1 = make("HoltWinters", {1, 1});
    step(*hw1, 3);
    step(*hw1, 5);
    // With both factors 1 the level is the close and the trend the last change: 4 + (4 - 5) = 3,
    // then 10 + (10 - 4) = 16.
    EXPECT_EQ(step(*hw1, 4), 3.0);  // close + (close - previous close)
    EXPECT_EQ(step(*hw1, 10), 16.0);

    auto mg = make("McGinleyDynamic", {10});
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(step(*mg, 100));
    EXPECT_EQ(step(*mg, 100), 100.0);
    EXPECT_EQ(step(*mg, 100), 100.0);
    EXPECT_EQ(step(*mg, 0), 100.0);  // a non-positive close repeats the value
    EXPECT_EQ(step(*mg, -5), 100.0);
    // r = 1.1: 100 + 10 / (1.1^4 * 6)
    double r4 = (1.1 * 1.1) * (1.1 * 1.1);
    // The two non-positive closes left the average at 100, so the ratio is 110 / 100. The fourth
    // power is built as a square of a square because the exact comparison depends on the order of
    // the roundings.
    EXPECT_EQ(step(*mg, 110), 100.0 + 10.0 / (r4 * 6.0));
}

// A crash far below the average used to overshoot past zero (or to -inf when
// the ratio's fourth power underflowed) and freeze there for good.
TEST(AveragesSmoothersValues, McGinleyStaysPositiveAndMovingAfterACrash) {
    // For a close of 1 the ratio is 0.01 and its fourth power 1e-8, so the plain step would be -99
    // / (6e-8), about -1.65e9. For 1e-100 the power underflows to 0 and the step would be
    // infinite. In both cases the value has to stop at the close.
    for (double crash : {1.0, 1e-100}) {
        SCOPED_TRACE(crash);
        auto mg = make("McGinleyDynamic", {10});
        for (int i = 0; i < 10; ++i) step(*mg, 100);
        auto v = step(*mg, crash);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, crash);
        // A doubled close gives a ratio of 2 and a fourth power of 16, so the plain step is crash
        // / 96: small, but enough to show that the average still moves.
        auto w = step(*mg, 2.0 * crash);
        ASSERT_TRUE(w);
        EXPECT_GT(*w, *v);
        EXPECT_TRUE(std::isfinite(*w));
    }
}

TEST(AveragesSmoothersValues, AlligatorAndGator) {
    // Median prices 1, 3, 6.
    const double bars[3][2] = {{2, 0}, {4, 2}, {8, 4}};
    auto al = make("Alligator", {3, 2, 1});
    auto ga = make("GatorOscillator", {3, 2, 1});
    EXPECT_TRUE(al->outputs().empty());
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(step_bar(*al, bars[i][1], bars[i][0], bars[i][1], bars[i][1]));
        EXPECT_FALSE(step_bar(*ga, bars[i][1], bars[i][0], bars[i][1], bars[i][1]));
    }
    // The longest line sets the warm-up, so both types start at the third bar. The update returns
    // the jaw, which is only now seeded: (1 + 3 + 6) / 3. The teeth were seeded one bar earlier at
    // 2, and the lips follow the median itself.
    EXPECT_EQ(step_bar(*al, 4, 8, 4, 8), 10.0 / 3.0);
    auto o = al->outputs();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_STREQ(o[0].name, "jaw");
    EXPECT_STREQ(o[1].name, "teeth");
    EXPECT_STREQ(o[2].name, "lips");
    EXPECT_EQ(o[0].value, 10.0 / 3.0);
    EXPECT_EQ(o[1].value, 4.0);  // (6 + 2 * 1) / 2
    EXPECT_EQ(o[2].value, 6.0);

    // The upper value is the distance from jaw to teeth, |10/3 - 4|. The lower one is the distance
    // from teeth to lips with its sign turned, -|4 - 6| = -2.
    EXPECT_EQ(step_bar(*ga, 4, 8, 4, 8), std::fabs(10.0 / 3.0 - 4.0));
    auto g = ga->outputs();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_STREQ(g[0].name, "upper");
    EXPECT_STREQ(g[1].name, "lower");
    EXPECT_EQ(g[1].value, -2.0);

    auto flat = make("GatorOscillator", {1, 1, 1});
    EXPECT_EQ(step_bar(*flat, 5, 6, 4, 5), 0.0);
    // Three equal lines make the lower value a negated zero, -0.0. Ordinary comparison treats it
    // as equal to 0.0, so the sign bit is checked.
    EXPECT_TRUE(std::signbit(flat->outputs()[1].value));

    // Huge highs and lows: the median is taken as halves added.
    auto big = make("Alligator", {1, 1, 1});
    EXPECT_EQ(step_bar(*big, 1.7e308, 1.7e308, 1.7e308, 1.7e308), 1.7e308);
}

TEST(AveragesSmoothersValues, AdaptiveAverages) {
    // Kama: window 1, 2, 4: change 3 over a path of 3, so er = 1 and the
    // fast constant applies.
    auto kama = make("Kama", {2, 2, 30});
    step(*kama, 1);
    step(*kama, 2);
    double fast = 2.0 / 3.0, slow = 2.0 / 31.0;
    // The factors come from the periods as 2 / (2 + 1) and 2 / (30 + 1). The expected value starts
    // at the oldest close, 1, and goes the square of the factor, 4/9, of the way to 4, giving
    // about 2.33. The seemingly idle 1.0 is the efficiency ratio.
    double sc = slow + 1.0 * (fast - slow);
    EXPECT_EQ(step(*kama, 4), 1.0 + (sc * sc) * 3.0);
    auto kflat = make("Kama", {3, 2, 30});
    // A flat window has a change of 0 over a path of 0. The ratio must not become NaN, and the
    // average must stay on 7.5 exactly.
    for (int i = 0; i < 3; ++i) step(*kflat, 7.5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(*kflat, 7.5), 7.5);

    // Frama 2: halves of one value have no range, so alpha stays 0.01.
    auto fr = make("Frama", {2});
    EXPECT_FALSE(step(*fr, 10));
    auto first = step(*fr, 20);  // the close itself stands in for the previous value
    ASSERT_TRUE(first);
    // The sum is written out although it is close to 20, because 0.01 and 0.99 are rounded and the
    // comparison is exact. The next step then starts from this computed value, not from 20.
    EXPECT_EQ(*first, 20.0 * 0.01 + (1.0 - 0.01) * 20.0);
    EXPECT_EQ(step(*fr, 30), 30.0 * 0.01 + (1.0 - 0.01) * *first);

    // Jma: the first close, then the three-stage recursion.
    auto jma = make("Jma", {5, 0, 1});
    EXPECT_EQ(step(*jma, 10), 10.0);
    // Phase 0 gives a `pr` of 1.5 and power 1 makes alpha equal to beta, 1.8 / 3.8. With only one
    // close before it, the expression carries no earlier det0 or det1; the result is about 10.499.
    double b = (5.0 - 1.0) * 0.45, beta = b / (b + 2.0), alpha = beta, pr = 1.5;
    double e0 = 12 * (1 - alpha) + alpha * 10;
    double det0 = (12 - e0) * (1 - beta);
    double det1 = (1 - alpha) * ((1 - alpha) * ((e0 + pr * det0) - 10));
    EXPECT_EQ(step(*jma, 12), 10 + det1);

    // Laguerre of period 1: no error range ever, alpha stays 1 and the filter
    // is the 1-2-2-1 weighting of the last four closes.
    auto lag = make("AdaptiveLaguerreFilter", {1});
    // The first close stands in for the missing older ones: for the second, (2 + 2 * 1 + 2 * 1 +
    // 1) / 6 = 7/6. The fourth value uses real closes only, (4 + 2 * 3 + 2 * 2 + 1) / 6 = 2.5.
    EXPECT_EQ(step(*lag, 1), 1.0);
    EXPECT_EQ(step(*lag, 2), 7.0 / 6.0);
    EXPECT_EQ(step(*lag, 3), 10.0 / 6.0);
    EXPECT_EQ(step(*lag, 4), 2.5);
    EXPECT_EQ(step(*lag, 5), 3.5);
}

// Reference FRAMA by direct scans of the window, to check the halves kept
// incrementally.
TEST(AveragesSmoothersValues, FramaMatchesDirectScans) {
    const std::size_t n = 8, half = 4;
    const auto series = wavy(60);
    auto fr = make("Frama", {8});
    std::optional<double> last;
    for (std::size_t i = 0; i < series.size(); ++i) {
        auto v = step(*fr, series[i]);
        if (i + 1 < n) continue;
        // Scans `len` closes of the series itself, starting at `from`, so the reference shares no
        // window state with the type under test.
        auto range = [&](std::size_t from, std::size_t len) {
            double hi = -INFINITY, lo = INFINITY;
            for (std::size_t k = from; k < from + len; ++k) {
                hi = std::fmax(hi, series[k]);
                lo = std::fmin(lo, series[k]);
            }
            return hi - lo;
        };
        std::size_t start = i + 1 - n;
        // Ranges are taken per input: the whole window over 8, each half over 4. On a straight
        // line with slope 1 this gives 7/8 and twice 3/4.
        double whole = range(start, n) / 8.0, first = range(start, half) / 4.0,
               second = range(start + half, half) / 4.0;
        double a = 0.01;
        // A range of zero has no usable logarithm, so in that case alpha stays at its floor of
        // 0.01.
        if (whole > 0 && first > 0 && second > 0) {
            // The divisor is the natural logarithm of 2. On the straight line, t = log2(1.5 /
            // 0.875), about 0.78, and the exponential about 2.78, which is capped at 1: in a
            // steady trend the average follows the close at once.
            double t = (std::log(first + second) - std::log(whole)) / 0.6931471805599453;
            a = std::fmin(std::fmax(std::exp((t - 1.0) * -4.6), 0.01), 1.0);
        }
        // The first value has no predecessor, so the close stands in for it, as in the
        // hand-computed case of period 2.
        double prev = last ? *last : series[i];
        last = series[i] * a + (1.0 - a) * prev;
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, *last) << i;
    }
}

TEST(AveragesSmoothersValues, MesaAverages) {
    auto mama = make("Mama", {0.5, 0.05});
    auto fama = make("Fama", {0.5, 0.05});
    // All-zero closes keep the expected value at exactly 0, so this part pins the timing alone: 32
    // inputs without a value, then the first at the 33rd.
    for (int i = 1; i <= 32; ++i) {
        EXPECT_FALSE(step(*mama, 0.0));
        EXPECT_FALSE(step(*fama, 0.0));
    }
    EXPECT_TRUE(mama->outputs().empty());
    EXPECT_EQ(step(*mama, 0.0), 0.0);
    EXPECT_EQ(step(*fama, 0.0), 0.0);
    auto o = mama->outputs();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_STREQ(o[0].name, "mama");
    EXPECT_STREQ(o[1].name, "fama");
    // Mama carries both lines as named outputs, while Fama returns its line as the value and names
    // none.
    EXPECT_TRUE(fama->outputs().empty());

    // A constant series keeps both lines on it.
    auto flat = make("Mama", {0.5, 0.05});
    std::optional<double> v;
    for (int i = 0; i < 60; ++i) v = step(*flat, 250.0);
    ASSERT_TRUE(v);
    // A tolerance is used here because a mix of weighted terms that should add up to 250 may round
    // along the way.
    EXPECT_NEAR(*v, 250.0, 1e-9);
    EXPECT_NEAR(flat->outputs()[1].value, 250.0, 1e-9);
}

// After large moves leave the window, a flat stretch must read exactly 0:
// running sums alone keep a rounding residue there and the oscillator then
// leaves [-100, 100].
TEST(AveragesSmoothersCmo, FlatWindowReadsZeroAndValuesStayInRange) {
    CmoState cmo(3);
    const std::vector<double> moves = {0.1, 0.7, 1e5 + 0.3, 0.2, 3.3, 1e-3, 7e4, 0.9};
    for (double x : moves) {
        auto v = cmo.update(x);
        if (v) {
            EXPECT_LE(std::fabs(*v), 100.0);
        }
    }
    // The first 5.0 still makes a move up from 0.9. By the fourth, the window of three changes
    // holds zeros only, so the fifth update divides nothing by nothing and has to read 0.
    for (int i = 0; i < 4; ++i) cmo.update(5.0);
    EXPECT_EQ(cmo.update(5.0), 0.0);
    // One-sided windows read exactly +-100.
    for (double x : {6.0, 7.0, 8.0}) cmo.update(x);
    EXPECT_EQ(cmo.last(), 100.0);
    for (double x : {7.0, 6.0, 5.0}) cmo.update(x);
    EXPECT_EQ(cmo.last(), -100.0);

    // Vidya on the flat tail keeps its value exactly.
    auto vidya = make("Vidya", {4, 3});
    for (double x : moves) step(*vidya, x);
    std::optional<double> held;
    for (int i = 0; i < 8; ++i) {
        auto v = step(*vidya, 5.0);
        ASSERT_TRUE(v);
        // The second parameter, 3, is the length of the oscillator's window. The jump from 0.9 to
        // 5 is in it for steps 0 to 2; from step 3 the oscillator is 0, so is the smoothing
        // factor, and the value may not change by even one bit.
        if (i >= 3) {
            if (held) {
                EXPECT_EQ(*v, *held);
            }
            held = v;
        }
    }
}

TEST(AveragesSmoothersCmo, KnownValues) {
    CmoState cmo(2);
    EXPECT_FALSE(cmo.update(10));
    EXPECT_FALSE(cmo.update(12));       // +2
    EXPECT_EQ(cmo.update(11), 100.0 / 3.0);  // (2 - 1) * 100 / 3
    // The refused NaN must not become the previous close: the next change is measured from 11,
    // which gives +4 beside the -1 still in the window.
    EXPECT_FALSE(cmo.update(kNaN));
    EXPECT_EQ(cmo.update(15), 60.0);    // (4 - 1) * 100 / 5
}

TEST(AveragesSmoothersParams, ErrorTexts) {
    // 16777216 is the longest period accepted and 16777217 the first refused, so the table tests
    // both sides of the limit.
    const std::string max_text = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct E {
        const char* name;
        std::vector<double> params;
        std::string text;  // after "invalid parameters for indicator NAME: "
    };
    // Rows with two faults fix which one is reported: a zero period on the Alligator comes before
    // a too long one, HoltWinters names alpha before beta, and Jma names the period before the
    // power. Vidya's first parameter may be 1e300, so the window limit does not apply to it.
    const std::vector<E> table = {
        {"Smma", {1e-300}, "period must be greater than zero"},
        {"Smma", {16777217}, max_text},
        {"Smma", {16777216}, ""},
        {"McGinleyDynamic", {0}, "parameter #0 must be a positive integer, got 0"},
        {"McGinleyDynamic", {16777217}, max_text},
        {"HoltWinters", {0, 0.5}, "invalid period: HoltWinters alpha must be in (0.0, 1.0]"},
        {"HoltWinters", {0.5, -0.1}, "invalid period: HoltWinters beta must be in (0.0, 1.0]"},
        {"HoltWinters", {1.5, -1}, "invalid period: HoltWinters alpha must be in (0.0, 1.0]"},
        {"HoltWinters", {0.5}, "missing parameter #1"},
        {"HoltWinters", {1, 1}, ""},
        {"Alligator", {13, 1e-300, 5}, "period must be greater than zero"},
        {"Alligator", {16777217, 8, 1e-300}, "period must be greater than zero"},
        {"Alligator", {13, 16777217, 5}, max_text},
        {"GatorOscillator", {13, 8}, "missing parameter #2"},
        {"Kama", {10, 5, 5}, "invalid period: KAMA fast period must be strictly less than slow"},
        {"Kama", {10, 1e-300, 5}, "period must be greater than zero"},
        {"Kama", {16777217, 2, 30}, max_text},
        {"Kama", {10, 4, 5}, ""},
        {"Vidya", {1e-300, 5}, "period must be greater than zero"},
        {"Vidya", {5, 16777217}, max_text},
        {"Vidya", {1e300, 5}, ""},
        {"Frama", {1}, "invalid period: FRAMA period must be at least 2"},
        {"Frama", {3}, "invalid period: FRAMA period must be even"},
        {"Frama", {16777217}, max_text},
        {"Frama", {16777216}, ""},
        {"Jma", {7, 0, 0}, "invalid period: JMA power must be in 1..=4"},
        {"Jma", {7, 0, 5}, "invalid period: JMA power must be in 1..=4"},
        {"Jma", {7, kNaN, 1}, "parameter #1 must be finite"},
        {"Jma", {16777217, 0, 9}, max_text},
        {"Jma", {7, -200, 4}, ""},
        {"AdaptiveLaguerreFilter", {16777217}, max_text},
        {"Mama", {1.5, 0.05}, "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"},
        {"Mama", {0.5, 0}, "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"},
        {"Fama", {0.05, 0.5}, "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"},
        {"Fama", {0.5, 0.5}, ""},
    };
    for (const E& e : table) {
        // An empty text means the build must succeed, so the expected string becomes the marker
        // that build_error returns.
        std::string want = e.text.empty() ? "<built>" : "invalid parameters for indicator " + std::string(e.name) + ": " + e.text;
        EXPECT_EQ(build_error(e.name, e.params), want) << e.name;
    }
}

}  // namespace smoothers

namespace windows {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Series = std::vector<std::optional<double>>;

// A valid bar around the given close, with a volume that varies.
Candle bar(double close, double volume) {
    // The bar stays valid near the largest double too: 1.7e308 plus or minus 1 rounds back to
    // 1.7e308, leaving high, low and close equal.
    Candle c;
    c.open = close;
    c.high = close + 1.0;
    c.low = close - 1.0;
    c.close = close;
    c.volume = volume;
    return c;
}

using testing::make;

Series run(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    Series out;
    for (const Candle& c : bars) {
        StepInput in;
        in.candle = &c;
        out.push_back(ind.update(in));
    }
    return out;
}

// Volume is 1 throughout, so tests that care about volume build their bars themselves and call
// run().
Series run_closes(const char* name, std::vector<double> params, const std::vector<double>& closes) {
    std::vector<Candle> bars;
    for (double x : closes) bars.push_back(bar(x, 1.0));
    auto ind = make(name, std::move(params));
    return run(*ind, bars);
}

// A wavy series with repeats and a level shift, long enough to cross the
// periodic exact re-sums of every window.
std::vector<Candle> fixture(std::size_t n) {
    std::vector<Candle> bars;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        double close = 100.0 + 10.0 * std::sin(t * 0.37) + static_cast<double>((i * 7) % 5) + (i > n / 2 ? 50.0 : 0.0);
        // Zero volume comes only at multiples of 11, so a window of four bars never lacks volume
        // entirely. The fallback for a window without volume is tested by hand-made bars instead.
        double volume = static_cast<double>((i * 13) % 11);  // zero now and then
        bars.push_back(bar(close, volume));
    }
    return bars;
}

std::vector<double> closes_of(const std::vector<Candle>& bars) {
    std::vector<double> v;
    for (const auto& c : bars) v.push_back(c.close);
    return v;
}

// --- independent window formulas ---------------------------------------

std::vector<double> tail(const std::vector<double>& v, std::size_t end, std::size_t n) {
    // The `n` values before position `end`, oldest first. Callers make sure that end >= n;
    // otherwise the unsigned subtraction would wrap around.
    return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(end - n), v.begin() + static_cast<std::ptrdiff_t>(end));
}

// `end` is the number of inputs seen so far. The oldest value has weight 1 and the newest n, so 1,
// 2, 3 gives (1 + 4 + 9) / 6.
std::optional<double> ref_wma(const std::vector<double>& v, std::size_t end, std::size_t n) {
    if (end < n) return std::nullopt;
    double num = 0.0;
    auto w = tail(v, end, n);
    for (std::size_t i = 0; i < n; ++i) num += static_cast<double>(i + 1) * w[i];
    return num / (static_cast<double>(n) * static_cast<double>(n + 1) / 2.0);
}

std::optional<double> ref_sma(const std::vector<double>& v, std::size_t end, std::size_t n) {
    if (end < n) return std::nullopt;
    double s = 0.0;
    for (double x : tail(v, end, n)) s += x;
    return s / static_cast<double>(n);
}

// Applies a window formula to a derived series of optional values.
std::vector<double> defined(const Series& s) {
    // Dropping the gaps lets a second stage count its own inputs from the first stage's first
    // value, so the two warm-ups add up.
    std::vector<double> v;
    for (auto& x : s)
        if (x) v.push_back(*x);
    return v;
}

Series ref_hma(const std::vector<double>& c, std::size_t period) {
    // The lower bound of 1 keeps period 1 meaningful. Period 9 uses windows of 4, 9 and 3, so its
    // first value comes at input 9 + 3 - 1 = 11.
    std::size_t half = std::max<std::size_t>(1, period / 2);
    std::size_t root = std::max<std::size_t>(1, static_cast<std::size_t>(std::round(std::sqrt(double(period)))));
    Series raw, out;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        auto h = ref_wma(c, e, half), f = ref_wma(c, e, period);
        raw.push_back(h && f ? std::optional<double>(2.0 * *h - *f) : std::nullopt);
        auto r = defined(raw);
        // Without a raw value at this step nothing is emitted, so an older average is not
        // repeated.
        out.push_back(raw.back() ? ref_wma(r, r.size(), root) : std::nullopt);
    }
    return out;
}

Series ref_trima(const std::vector<double>& c, std::size_t period) {
    Series first, out;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        // The two window lengths add up to period + 1, which puts the first value at input
        // `period`: 3 and 4 for period 6, 3 and 3 for period 5.
        first.push_back(ref_sma(c, e, period - period / 2));
        auto f = defined(first);
        out.push_back(first.back() ? ref_sma(f, f.size(), period / 2 + 1) : std::nullopt);
    }
    return out;
}

// `w[0]` belongs to the oldest value in the window. The result is divided by the sum of the
// weights, so callers need not normalise them.
Series ref_weighted(const std::vector<double>& c, std::size_t n, const std::vector<double>& w) {
    double wsum = 0.0;
    for (double x : w) wsum += x;
    Series out;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        if (e < n) {
            out.push_back(std::nullopt);
            continue;
        }
        auto win = tail(c, e, n);
        double acc = 0.0;
        for (std::size_t i = 0; i < n; ++i) acc += w[i] * win[i];
        out.push_back(acc / wsum);
    }
    return out;
}

std::vector<double> sine_weights(std::size_t n) {
    std::vector<double> w;
    // Dividing by n + 1 and counting from 1 keeps both ends of the arch off zero, so every value
    // counts; a window of one gets sin(pi / 2) = 1.
    for (std::size_t i = 0; i < n; ++i) w.push_back(std::sin(double(i + 1) * std::numbers::pi / double(n + 1)));
    return w;
}

std::vector<double> alma_weights(std::size_t n, double offset, double sigma) {
    std::vector<double> w;
    // `m` is the position of the peak and `s` the width of the bell. For 9 values, offset 0.85 and
    // sigma 6 the peak is at 6.8, near the newest value, and the width 1.5; offset 0 puts the peak
    // on the oldest.
    double m = offset * double(n - 1), s = double(n) / sigma;
    for (std::size_t i = 0; i < n; ++i) w.push_back(std::exp(-(double(i) - m) * (double(i) - m) / (2.0 * s * s)));
    return w;
}

// Turns a formula for one full window into a series, with gaps until the first window is full. The
// formula receives its values oldest first.
template <class F>
Series ref_window(const std::vector<double>& c, std::size_t n, F f) {
    Series out;
    for (std::size_t e = 1; e <= c.size(); ++e) out.push_back(e < n ? std::nullopt : std::optional<double>(f(tail(c, e, n))));
    return out;
}

// Takes a copy because it sorts. With an even count the two middle values are averaged: 1, 3, 2,
// 10 gives (2 + 3) / 2 = 2.5.
double ref_median(std::vector<double> w) {
    std::sort(w.begin(), w.end());
    std::size_t n = w.size();
    return n % 2 ? w[n / 2] : (w[n / 2 - 1] + w[n / 2]) / 2.0;
}

double ref_geometric(const std::vector<double>& w) {
    double p = 1.0;
    // The plain product is fine for the short windows used here: four closes of at most 164 stay
    // below 1e9. A long window could overflow.
    for (double x : w) p *= x;
    return std::pow(p, 1.0 / double(w.size()));
}

double ref_midpoint(const std::vector<double>& w) {
    auto [lo, hi] = std::minmax_element(w.begin(), w.end());
    return (*lo + *hi) / 2.0;
}

Series ref_vwma(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    for (std::size_t e = 1; e <= bars.size(); ++e) {
        if (e < n) {
            out.push_back(std::nullopt);
            continue;
        }
        double pv = 0.0, vol = 0.0, price = 0.0;
        for (std::size_t i = e - n; i < e; ++i) {
            pv += bars[i].close * bars[i].volume;
            vol += bars[i].volume;
            price += bars[i].close;
        }
        // A window without volume has no weights, so the plain mean of its closes takes over
        // instead of 0 / 0.
        out.push_back(vol > 0.0 ? pv / vol : price / double(n));
    }
    return out;
}

// Two-pass RVI, then the least-squares line of its last m values.
Series ref_inertia(const std::vector<double>& c, std::size_t n, std::size_t m) {
    Series rvi;
    std::optional<double> up, down;
    std::vector<double> ups, downs;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        if (e < n) {
            rvi.push_back(std::nullopt);
            continue;
        }
        auto w = tail(c, e, n);
        double mean = 0.0, var = 0.0;
        for (double x : w) mean += x / double(n);
        for (double x : w) var += (x - mean) * (x - mean) / double(n);
        // Reading the close before the current one needs e >= 2, which holds because nothing gets
        // here before e = n and n is at least 2.
        double sd = std::sqrt(var), x = c[e - 1], pc = c[e - 2];
        // The whole deviation counts as up or as down depending on the last change; an unchanged
        // close adds zero to both.
        double u = x > pc ? sd : 0.0, d = x < pc ? sd : 0.0;
        if (up) {
            up = (*up * double(n - 1) + u) / double(n);
            down = (*down * double(n - 1) + d) / double(n);
        } else {
            ups.push_back(u);
            downs.push_back(d);
            if (ups.size() < n) {
                rvi.push_back(std::nullopt);
                continue;
            }
            // Both averages are seeded with the mean of their first n deviations, so the first RVI
            // comes at input 2n - 1: the 7th for n = 4. From then on the recursion above keeps n -
            // 1 parts of the old value.
            up = 0.0, down = 0.0;
            for (std::size_t i = 0; i < n; ++i) *up += ups[i] / double(n), *down += downs[i] / double(n);
        }
        double s = *up + *down;
        // With no movement either way the index takes its middle value, 50, since the ratio would
        // be 0 / 0.
        rvi.push_back(s == 0.0 ? 50.0 : 100.0 * *up / s);
    }
    Series out;
    for (std::size_t e = 1; e <= rvi.size(); ++e) {
        auto v = defined(Series(rvi.begin(), rvi.begin() + static_cast<std::ptrdiff_t>(e)));
        if (!rvi[e - 1] || v.size() < m) {
            out.push_back(std::nullopt);
            continue;
        }
        auto w = tail(v, v.size(), m);
        // Positions run from 0 to m - 1 and the line is read at the last one. For m = 5 the centre
        // is 2, so the result is the mean plus twice the slope. One point alone would make `sxx`
        // zero, hence m >= 2.
        double xm = double(m - 1) / 2.0, ym = 0.0;
        for (double y : w) ym += y / double(m);
        double sxy = 0.0, sxx = 0.0;
        for (std::size_t i = 0; i < m; ++i) sxy += (double(i) - xm) * (w[i] - ym), sxx += (double(i) - xm) * (double(i) - xm);
        out.push_back(ym + sxy / sxx * (double(m - 1) - xm));
    }
    return out;
}

void expect_series_near(const Series& got, const Series& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].has_value(), want[i].has_value()) << what << " at input " << i;
        if (got[i]) {
            // The tolerance is relative for values above 1 and absolute below, so values near zero
            // do not demand impossible precision. A tolerance of 0 asks for equality.
            EXPECT_NEAR(*got[i], *want[i], tol * std::max(1.0, std::fabs(*want[i]))) << what << " at input " << i;
        }
    }
}

// --- indicator types -----------------------------------------------------

struct TypeCase {
    const char* name;
    std::vector<double> params;
};

// The entries with period 1 cover the degenerate window, where a half period or a second stage
// must not shrink to zero length.
const std::vector<TypeCase> kTypes = {
    {"Wma", {5}},          {"Hma", {9}},       {"Trima", {6}},     {"SineWeightedMa", {7}}, {"Alma", {9, 0.85, 6}},
    {"GeometricMa", {4}},  {"MedianMa", {6}},  {"MidPoint", {5}},  {"Vwma", {4}},           {"Evwma", {3}},
    {"Inertia", {4, 5}},   {"Wma", {1}},       {"Hma", {1}},       {"Trima", {1}},          {"MedianMa", {1}},
};

TEST(AveragesWindowsTypes, FirstValueComesAtWarmupAndThenEveryStep) {
    auto bars = fixture(120);
    for (const auto& tc : kTypes) {
        auto ind = make(tc.name, tc.params);
        ASSERT_TRUE(ind);
        auto out = run(*ind, bars);
        // If no value ever appears, `first` is the size of the series, and the comparison with the
        // warm-up fails instead of passing unnoticed.
        std::size_t first = std::find_if(out.begin(), out.end(), [](auto& v) { return v.has_value(); }) - out.begin();
        EXPECT_EQ(first + 1, ind->warmup_period()) << tc.name;
        for (std::size_t i = first; i < out.size(); ++i) ASSERT_TRUE(out[i]) << tc.name << " at " << i;
        EXPECT_TRUE(ind->outputs().empty()) << tc.name;
    }
}

// The references recompute every window from its closes, while the tolerances leave room for a
// different order of summation. Evwma is not compared here; the small fixtures below check it by
// hand.
TEST(AveragesWindowsTypes, MatchIndependentWindowFormulas) {
    auto bars = fixture(400);
    auto c = closes_of(bars);
    auto run_type = [&](const char* name, std::vector<double> params) { return run(*make(name, params), bars); };
    expect_series_near(run_type("Wma", {5}), ref_window(c, 5, [](auto w) { return *ref_wma(w, w.size(), w.size()); }), 1e-12, "Wma");
    expect_series_near(run_type("Hma", {9}), ref_hma(c, 9), 1e-11, "Hma");
    expect_series_near(run_type("Hma", {4}), ref_hma(c, 4), 1e-11, "Hma 4");
    expect_series_near(run_type("Trima", {6}), ref_trima(c, 6), 1e-12, "Trima 6");
    expect_series_near(run_type("Trima", {5}), ref_trima(c, 5), 1e-12, "Trima 5");
    expect_series_near(run_type("SineWeightedMa", {7}), ref_weighted(c, 7, sine_weights(7)), 1e-12, "SineWeightedMa");
    expect_series_near(run_type("Alma", {9, 0.85, 6}), ref_weighted(c, 9, alma_weights(9, 0.85, 6)), 1e-12, "Alma");
    expect_series_near(run_type("Alma", {4, 0.0, 2}), ref_weighted(c, 4, alma_weights(4, 0.0, 2)), 1e-12, "Alma offset 0");
    expect_series_near(run_type("GeometricMa", {4}), ref_window(c, 4, ref_geometric), 1e-12, "GeometricMa");
    // Medians and midpoints pick values from the window and average at most two, so no rounding
    // builds up and equality is required.
    expect_series_near(run_type("MedianMa", {6}), ref_window(c, 6, ref_median), 0.0, "MedianMa even");
    expect_series_near(run_type("MedianMa", {5}), ref_window(c, 5, ref_median), 0.0, "MedianMa odd");
    expect_series_near(run_type("MidPoint", {5}), ref_window(c, 5, ref_midpoint), 0.0, "MidPoint");
    expect_series_near(run_type("Vwma", {4}), ref_vwma(bars, 4), 1e-12, "Vwma");
    // The tolerance is wider because deviations, a recursive average and a regression are chained,
    // and each adds rounding of its own.
    expect_series_near(run_type("Inertia", {4, 5}), ref_inertia(c, 4, 5), 1e-9, "Inertia");
}

TEST(AveragesWindowsTypes, KnownValuesOnSmallFixtures) {
    auto w = run_closes("Wma", {3}, {1, 2, 3, 4});
    EXPECT_FALSE(w[1]);
    EXPECT_DOUBLE_EQ(*w[2], 14.0 / 6.0);
    EXPECT_DOUBLE_EQ(*w[3], 20.0 / 6.0);
    EXPECT_NEAR(*run_closes("GeometricMa", {2}, {1, 4})[1], 2.0, 1e-15);
    EXPECT_EQ(*run_closes("MedianMa", {4}, {1, 3, 2, 10})[3], 2.5);
    EXPECT_EQ(*run_closes("MedianMa", {3}, {5, 1, 3})[2], 3.0);
    auto mp = run_closes("MidPoint", {3}, {1, 5, 3, 2});
    EXPECT_EQ(*mp[2], 3.0);
    EXPECT_EQ(*mp[3], 3.5);
    // Midpoints of values near the largest double stay finite.
    EXPECT_EQ(*run_closes("MedianMa", {2}, {1.7e308, 1.7e308})[1], 1.7e308);
    EXPECT_EQ(*run_closes("MidPoint", {2}, {1.7e308, 1.7e308})[1], 1.7e308);
    // A window of one must return its close exactly. GeometricMa is left out because it refuses
    // the -2.0 in this series.
    for (const char* name : {"Wma", "Hma", "Trima", "SineWeightedMa", "MedianMa", "MidPoint"}) {
        auto one = run_closes(name, {1}, {3.5, -2.0, 7.25});
        EXPECT_EQ(*one[0], 3.5) << name;
        EXPECT_EQ(*one[2], 7.25) << name;
    }
    EXPECT_EQ(*run_closes("Alma", {1, 0.5, 6}, {3.5, -2.0})[1], -2.0);

    auto vwma = make("Vwma", {2});
    auto v = run(*vwma, {bar(10, 1), bar(20, 3), bar(30, 0), bar(40, 0)});
    // (10 * 1 + 20 * 3) / 4 = 17.5: the bar with three times the volume pulls the mean towards its
    // close.
    EXPECT_EQ(*v[1], 17.5);
    EXPECT_EQ(*v[3], 35.0);  // no volume in the window: plain mean of the closes

    // Volumes 0.1 and 0.2 leave a residue of 2.8e-17 in the running volume sum
    // once they have left the window; the window still has no volume.
    auto residue = make("Vwma", {3});
    auto r = run(*residue, {bar(10, 1), bar(11, 1), bar(12, 1), bar(13, 0.1), bar(50, 0.2), bar(15, 0), bar(16, 0),
                            bar(17, 0)});
    // The last three bars have volume 0, so the answer is the mean of 15, 16 and 17. Dividing by
    // the leftover residue would give a value far from the closes.
    EXPECT_EQ(*r[7], 16.0);

    // A flat window of zeros whose newest is -0.0 reads +0.0, with volume or
    // without.
    for (double volume : {1.0, 0.0}) {
        auto zeros = make("Vwma", {2});
        const double last = *run(*zeros, {bar(3, volume), bar(0.0, volume), bar(-0.0, volume)}).back();
        EXPECT_EQ(last, 0.0) << volume;
        // The equality above accepts -0.0 as well, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(last)) << volume;
    }

    auto evwma = make("Evwma", {2});
    auto e = run(*evwma, {bar(10, 1), bar(20, 3), bar(30, 1), bar(40, 0), bar(50, 0), bar(60, 2)});
    EXPECT_FALSE(e[0]);
    EXPECT_EQ(*e[1], 20.0);                           // seeded by the close
    // The bar brings 1 of the window's volume of 4, so it gets a quarter of the weight and the
    // earlier value three quarters: 22.5.
    EXPECT_EQ(*e[2], (30.0 * 1 + 3.0 * 20.0) / 4.0);  // window volumes 3 and 1
    EXPECT_EQ(*e[4], *e[3]);                          // no volume: last value repeated
    EXPECT_EQ(*e[5], 60.0);                           // the bar holds the whole window volume

    // A bar whose price x volume, or whose volume added to the window's,
    // overflows is refused; the bars after it read as if it had not come.
    struct Overflow {
        double period;
        Candle intruder;
    };
    // The first intruder overflows by itself, 1e200 * 1e200. The second has a finite product,
    // 8.5e307, but its volume of 1.7e308 on top of the 1e308 already in the window passes the
    // largest double.
    for (const Overflow& o : {Overflow{2, bar(1e200, 1e200)}, Overflow{3, bar(0.5, 1.7e308)}}) {
        std::vector<Candle> calm = {bar(1, 1), bar(0.5, 1e308), bar(0.75, 1), bar(0.6, 2), bar(0.9, 1), bar(0.8, 3)};
        auto want = run(*make("Evwma", {o.period}), calm);
        auto spiked = make("Evwma", {o.period});
        run(*spiked, {calm[0], calm[1]});
        StepInput in;
        in.candle = &o.intruder;
        EXPECT_FALSE(spiked->update(in)) << o.period;
        auto got = run(*spiked, std::vector<Candle>(calm.begin() + 2, calm.end()));
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i]) << o.period << " at " << i;
            // Two bars went in before the intruder, so result i lines up with bar i + 2 of the
            // undisturbed run.
            EXPECT_EQ(*got[i], *want[i + 2]) << o.period << " at " << i;
        }
    }
}

TEST(AveragesWindowsTypes, RefusedInputChangesNothing) {
    auto bars = fixture(200);
    for (const auto& tc : kTypes) {
        auto clean = make(tc.name, tc.params);
        auto dirty = make(tc.name, tc.params);
        auto want = run(*clean, bars);
        std::vector<Candle> bad_bars = {bar(kNaN, 1), bar(std::numeric_limits<double>::infinity(), 1)};
        Candle inverted = bar(100, 1);
        // High 99 below low 101 around a finite close of 100: only a type that looks at the whole
        // bar can notice it.
        std::swap(inverted.high, inverted.low);
        Candle negative_volume = bar(100, -1);
        bad_bars.push_back(inverted);
        bad_bars.push_back(negative_volume);
        const bool whole_bar = std::string(tc.name) == "Vwma" || std::string(tc.name) == "Evwma" ||
                               std::string(tc.name) == "Inertia";
        Series got;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            // Index 3 comes after three bars, before the first value of the types that need more,
            // and index 40 comes when every window is full.
            if (i == 3 || i == 40) {
                for (const Candle& b : bad_bars) {
                    if (!whole_bar && std::isfinite(b.close)) continue;  // close-fed types read only the close
                    StepInput in;
                    in.candle = &b;
                    EXPECT_FALSE(dirty->update(in)) << tc.name;
                }
            }
            StepInput in;
            in.candle = &bars[i];
            got.push_back(dirty->update(in));
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].has_value(), want[i].has_value()) << tc.name << " at " << i;
            if (got[i]) {
                // Compares the bits, so a refused bar that merely turned 0.0 into -0.0 would also
                // show.
                EXPECT_EQ(std::memcmp(&*got[i], &*want[i], sizeof(double)), 0) << tc.name << " at " << i;
            }
        }
    }
    // GeometricMa also refuses closes that have no logarithm.
    auto g = run_closes("GeometricMa", {2}, {1, 0.0, -1.0, 4});
    EXPECT_FALSE(g[1]);
    EXPECT_FALSE(g[2]);
    // The two refused closes leave no gap in the window: it holds 1 and 4, whose geometric mean is
    // 2.
    EXPECT_NEAR(*g[3], 2.0, 1e-15);
}

// Closes near the largest double overflow the running sums; once they have
// left the window the values come back, long before the periodic exact
// re-sum would rebuild the sums.
TEST(AveragesWindowsTypes, ValuesComeBackSoonAfterOverflowingCloses) {
    const std::vector<TypeCase> cases = {
        {"Wma", {20}}, {"Hma", {16}}, {"Trima", {20}}, {"Vwma", {20}}, {"Vidya", {5, 20}}, {"Sma", {20}},
    };
    for (const TypeCase& tc : cases) {
        auto bars = fixture(30);
        // Each extreme step overflows in several ways: 1.5e308 times a volume of 1e308, and two
        // such volumes added together. The 0.5 closes in between mix tiny and huge values in one
        // window.
        for (double x : {0.5, 1.5e308, 0.5, 1.5e308, 0.5}) bars.push_back(bar(x, 1e308));
        const std::size_t calm_from = bars.size();
        auto calm = fixture(120);
        bars.insert(bars.end(), calm.begin(), calm.end());
        auto out = run(*make(tc.name, tc.params), bars);
        // Eighty calm bars flush windows of 20, even two in a row. At the spacing of 16 * period
        // seen in the Sma test, a periodic re-sum would come only at input 320, and the series has
        // 155.
        for (std::size_t i = calm_from + 80; i < out.size(); ++i) {
            ASSERT_TRUE(out[i]) << tc.name << " at " << i;
            EXPECT_TRUE(std::isfinite(*out[i])) << tc.name << " at " << i;
        }
    }
}

TEST(AveragesWindowsTypes, ParameterErrors) {
    const std::string max_text = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string message;
    };
    // For period 10, offset 0.85 and sigma 1e6 the peak is at 7.65 and the width 1e-5. The nearest
    // position, 8, is 0.35 away, so its exponent is near -6e8 and the weight is 0. The row with
    // three bad Alma parameters shows that the period is checked first.
    const std::vector<Case> cases = {
        {"Wma", {1e-300}, "period must be greater than zero"},
        {"Hma", {16777217}, max_text},
        {"Trima", {1e300}, max_text},
        {"SineWeightedMa", {0}, "parameter #0 must be a positive integer, got 0"},
        {"GeometricMa", {16777217}, max_text},
        {"MedianMa", {1e-300}, "period must be greater than zero"},
        {"MidPoint", {16777217}, max_text},
        {"Vwma", {}, "missing parameter #0"},
        {"Evwma", {16777217}, max_text},
        {"Alma", {5, 0.5}, "missing parameter #2"},
        {"Alma", {16777217, 1.5, 0}, max_text},
        {"Alma", {5, 1.5, 6}, "invalid period: ALMA offset must be a finite value in [0, 1]"},
        {"Alma", {5, -0.0001, 6}, "invalid period: ALMA offset must be a finite value in [0, 1]"},
        {"Alma", {5, 0.85, 0}, "invalid period: ALMA sigma must be a finite positive value"},
        {"Alma", {5, 0.85, -0.0}, "invalid period: ALMA sigma must be a finite positive value"},
        // Every weight would underflow to zero and be divided by a zero sum.
        {"Alma", {10, 0.85, 1e6},
         "invalid period: ALMA sigma is too large for this period and offset: every weight is zero"},
        {"Alma", {10, 0.85, 1e300},
         "invalid period: ALMA sigma is too large for this period and offset: every weight is zero"},
        {"Inertia", {1e-300, 1}, "period must be greater than zero"},
        {"Inertia", {5, 1e-300}, "period must be greater than zero"},
        {"Inertia", {1, 5}, "invalid period: RVI period must be >= 2"},
        {"Inertia", {16777217, 1}, max_text},
        {"Inertia", {5, 1}, "invalid period: linear regression needs period >= 2"},
        {"Inertia", {5, 16777217}, max_text},
        {"Inertia", {5}, "missing parameter #1"},
    };
    for (const auto& c : cases) {
        auto r = build_indicator(c.name, c.params);
        // Has to stop the test here, since error() is read next and a successful build has none.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), std::string("invalid parameters for indicator ") + c.name + ": " + c.message);
    }
    // Accepted limits: offsets 0 and 1, an integral centre with a huge sigma,
    // and the largest period (whose windows grow only with the data).
    for (const TypeCase& ok : std::vector<TypeCase>{{"Alma", {5, 0.0, 6}},
                                                    {"Alma", {5, 1.0, 6}},
                                                    {"Alma", {5, 0.5, 1e6}},
                                                    {"Alma", {16777216, 0.85, 6}},
                                                    {"Wma", {16777216}},
                                                    {"Hma", {16777216}},
                                                    {"Trima", {16777216}},
                                                    {"SineWeightedMa", {16777216}},
                                                    {"GeometricMa", {16777216}},
                                                    {"MedianMa", {16777216}},
                                                    {"MidPoint", {16777216}},
                                                    {"Vwma", {16777216}},
                                                    {"Evwma", {16777216}},
                                                    {"Inertia", {16777216, 16777216}}}) {
        // Sigma 1e6 is accepted for period 5 and offset 0.5 because the peak falls exactly on
        // position 2, whose weight is exp(0) = 1, so the sum of the weights is not zero.
        EXPECT_TRUE(build_indicator(ok.name, ok.params).ok()) << ok.name;
    }
    // Hma 4 needs 4 closes for its longer window and one more for the final window of 2. Inertia
    // has its first RVI at 2 * 2 - 1 = 3 and needs a second one for the line.
    EXPECT_EQ(make("Hma", {4})->warmup_period(), 5u);
    EXPECT_EQ(make("Inertia", {2, 2})->warmup_period(), 4u);
}

}  // namespace windows

namespace chains {

using namespace zorvik::testing;

TEST(AveragesChains, SmaValuesAndExactResum) {
    const std::optional<double> none;
    expect_values(feed_closes("Sma", {3}, {1, 2, 3, 4}), {none, none, 2.0, 3.0}, "Sma 3");
    // The expected 0.0 for an input of -0.0 is deliberate: the comparison is by bits, so the mean
    // must come out with a positive sign.
    expect_values(feed_closes("Sma", {1}, {5, -0.0, 7}), {5.0, 0.0, 7.0}, "Sma 1");

    // 1e16 swallows the following 1 in the running sum, so the mean of the
    // alternating 1, 2 reads 1.0 until the exact re-sum at the 32nd input
    // (16 * period) restores 1.5.
    std::vector<double> closes(40, 1.0);
    closes[0] = 1e16;
    for (std::size_t i = 2; i < closes.size(); i += 2) closes[i] = 2.0;
    auto out = feed_closes("Sma", {2}, closes);
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 stays 1e16. Once the 1e16 has left, the sum is 2
    // instead of 3, and this lack of 1 is carried along: the mean is 0.5 too low at every step up
    // to index 30.
    for (std::size_t i = 2; i < 31; ++i) EXPECT_EQ(*out[i], 1.0) << i;
    for (std::size_t i = 31; i < 40; ++i) EXPECT_EQ(*out[i], 1.5) << i;
    // A window of one value averages to that value, whatever the sum kept;
    // a window of zeros of either sign averages to +0.0.
    closes.assign(40, 0.1);
    closes[0] = 1e16;
    out = feed_closes("Sma", {2}, closes);
    // The running sum has lost one 0.1 in the same way and would give a mean of 0.05, but a window
    // of equal values must return that value at once, long before the re-sum.
    for (std::size_t i = 2; i < 40; ++i) EXPECT_EQ(*out[i], 0.1) << i;
    expect_values(feed_closes("Sma", {2}, {3, -0.0, -0.0}), {none, 1.5, 0.0}, "Sma of zeros");
}

// Reference exponential average: mean of the first n inputs, then
// alpha * x + (1 - alpha) * value with one rounding of the sum.
struct RefEma {
    explicit RefEma(uint64_t period) : n(period) {}
    uint64_t n;
    // -0.0 is the neutral start for addition: x + -0.0 keeps the sign even when x is -0.0, whereas
    // starting from 0.0 would turn it positive.
    double sum = -0.0;
    uint64_t count = 0;
    std::optional<double> value;
    std::optional<double> push(std::optional<double> x) {
        // A gap is passed on without being counted, so stages can be chained and each one seeds
        // from the first n values of the stage before it.
        if (!x) return std::nullopt;
        double alpha = 2.0 / (static_cast<double>(n) + 1.0);
        // The product (1 - alpha) * value is rounded first, then fma adds alpha * x with a single
        // rounding. Written as two products and a sum, the last bit could differ and the
        // comparison by bits would fail.
        if (value) return value = std::fma(alpha, *x, (1.0 - alpha) * *value);
        sum = *x + sum;
        if (++count == n) value = sum / static_cast<double>(n);
        return value;
    }
};

TEST(AveragesChains, EmaFamilyMatchesReference) {
    std::vector<double> closes;
    for (const auto& b : walk(60)) closes.push_back(b.close);
    const uint64_t n = 4;
    const double a = 0.7;
    std::vector<std::optional<double>> ema, dema, tema, t3, gd, ehma, zlema;
    // Six stages in a row, each fed by the one before. With n = 4 they start at closes 4, 7, 10,
    // 13, 16 and 19, so the 60 closes leave plenty of values even for T3.
    std::vector<RefEma> e(6, RefEma(n));
    RefEma gd1(n), gd2(n), half(n / 2), full(n), root(2), zl(n);
    // The brackets here and in the coefficients below fix the order of the roundings and must stay
    // as they are. The four coefficients add up to 1, so a constant series keeps its level.
    const double a3 = a * (a * a);
    const double c1 = -a3, c2 = (a * a) * 3.0 + a3 * 3.0, c3 = ((a * a) * -6.0 - a * 3.0) - a3 * 3.0,
                 c4 = (a * a) * 3.0 + ((a * 3.0 + 1.0) + a3);
    for (std::size_t i = 0; i < closes.size(); ++i) {
        std::optional<double> v[6];
        v[0] = e[0].push(closes[i]);
        for (int k = 1; k < 6; ++k) v[k] = e[k].push(v[k - 1]);
        ema.push_back(v[0]);
        // Testing only the deepest stage used is enough: a stage has a value only when the stages
        // before it have one.
        dema.push_back(v[1] ? std::optional<double>((*v[0] + *v[0]) - *v[1]) : std::nullopt);
        tema.push_back(v[2] ? std::optional<double>((*v[0] * 3.0 - *v[1] * 3.0) + *v[2]) : std::nullopt);
        t3.push_back(v[5] ? std::optional<double>(((*v[5] * c1 + *v[4] * c2) + *v[3] * c3) + *v[2] * c4) : std::nullopt);
        auto g1 = gd1.push(closes[i]);
        auto g2 = gd2.push(g1);
        gd.push_back(g2 ? std::optional<double>(*g1 * (0.5 + 1.0) - *g2 * 0.5) : std::nullopt);
        auto h = half.push(closes[i]);
        auto f = full.push(closes[i]);
        // The final average gets its first input when the longer window has a value, at the fourth
        // close, and needs two of them, so Ehma starts at the fifth.
        ehma.push_back(h && f ? root.push((*h + *h) - *f) : std::nullopt);
        // Zlema(4): lag 1, raw = 2 * x - previous close.
        zlema.push_back(i >= 1 ? zl.push(std::fma(2.0, closes[i], -closes[i - 1])) : std::nullopt);
    }
    const double nd = static_cast<double>(n);
    expect_values(feed_closes("Ema", {nd}, closes), ema, "Ema");
    expect_values(feed_closes("Dema", {nd}, closes), dema, "Dema");
    expect_values(feed_closes("Tema", {nd}, closes), tema, "Tema");
    expect_values(feed_closes("T3", {nd, a}, closes), t3, "T3");
    expect_values(feed_closes("GeneralizedDema", {nd, 0.5}, closes), gd, "GeneralizedDema");
    expect_values(feed_closes("Ehma", {nd}, closes), ehma, "Ehma");
    expect_values(feed_closes("Zlema", {nd}, closes), zlema, "Zlema");
}

TEST(AveragesChains, EmaFamilyHandValues) {
    const std::optional<double> none;
    // The seed is (1 + 2 + 3) / 3 = 2 and alpha is 2 / 4, so the next value is 0.5 * 4 + 0.5 * 2 =
    // 3.
    expect_values(feed_closes("Ema", {3}, {1, 2, 3, 4}), {none, none, 2.0, 3.0}, "Ema 3");
    // Period 1 makes alpha exactly 1, so the previous value drops out and each close returns
    // unchanged.
    expect_values(feed_closes("Ema", {1}, {3, -7, 2.5}), {3.0, -7.0, 2.5}, "Ema 1");
    expect_values(feed_closes("Dema", {1}, {3, -7, 2.5}), {3.0, -7.0, 2.5}, "Dema 1");
    // Zlema(5): lag 2, raws 5, 6, 7, 8, 9 from the third close; first value
    // at the seventh close is their mean.
    auto z = feed_closes("Zlema", {5}, {1, 2, 3, 4, 5, 6, 7});
    EXPECT_FALSE(z[5].has_value());
    EXPECT_EQ(z[6], 7.0);
    // 2 * x - old rounds once: 2 * 1.2e308 alone overflows, the raw 1.4e308
    // does not, so Zlema(3) seeds from raws 1.4e308, -1.2e308 and 0.
    auto zbig = feed_closes("Zlema", {3}, {1e308, 1.2e308, 0, 0});
    ASSERT_TRUE(zbig[3].has_value());
    // The sum 1.4e308 - 1.2e308 + 0 is 2e307. The tolerance of 1e293 looks huge but is only about
    // 1.5e-14 of the result.
    EXPECT_NEAR(*zbig[3], 2e307 / 3.0, 1e293);
    // GeneralizedDema with factor 1 equals Dema; with factor 0 it is the EMA,
    // delayed to the Dema's first value.
    std::vector<double> closes;
    for (const auto& b : walk(30)) closes.push_back(b.close);
    expect_values(feed_closes("GeneralizedDema", {4, 1}, closes), feed_closes("Dema", {4}, closes), "GD 1");
    auto g0 = feed_closes("GeneralizedDema", {4, 0}, closes);
    auto e = feed_closes("Ema", {4}, closes);
    // Starts at index 6 because the second stage of period 4 has its first value at the seventh
    // close; before that the plain Ema already has values and the other has none.
    for (std::size_t i = 6; i < closes.size(); ++i) EXPECT_EQ(g0[i], e[i]) << i;
}

}  // namespace chains

}  // namespace
}  // namespace zorvik
