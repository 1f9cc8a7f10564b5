// Recursive, adaptive and MESA moving averages, the Alligator lines and the
// Chande momentum step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/factory.h"
#include "zorvik/steps/cmo.h"

namespace zorvik {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A failed build is recorded as a test failure and returns null, so the loops over cases() assert
// the pointer before they use it.
IndicatorPtr make(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(*r) : nullptr;
}

// "<built>" stands for success, which lets the parameter table list accepted and refused inputs
// side by side.
std::string build_error(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    return r.ok() ? "<built>" : r.error().text();
}

// The order is open, high, low, close, the same as in the candle. The input points at a local,
// which must outlive only this call.
std::optional<double> step_bar(StreamingIndicator& ind, double open, double high, double low, double close) {
    Candle c{0, open, high, low, close, 1.0};
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

// With the four prices equal, the median of high and low is the close itself, so types that read
// whole bars can share the close-only series.
std::optional<double> step(StreamingIndicator& ind, double close) {
    return step_bar(ind, close, close, close, close);
}

// A positive wavy series with a trend, so every adaptive factor moves.
std::vector<double> wavy(std::size_t n) {
    // The values depend only on the index, so wavy(40) is the start of wavy(80). The waves take
    // off at most 7, so no value falls below 93.
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        v.push_back(100.0 + 0.3 * t + 5.0 * std::sin(t * 0.45) + 2.0 * std::cos(t * 1.7));
    }
    return v;
}

// warmup is the number of the first input that yields a value. whole_bar marks the types that must
// refuse a bar whose high is below its low; the others are never fed one.
struct Case {
    const char* name;
    std::vector<double> params;
    std::size_t warmup;
    bool whole_bar;
};

const std::vector<Case>& cases() {
    // Built on the first call and kept for the whole run, so the returned reference stays good.
    // The warmups show which parameter counts: Alligator and GatorOscillator wait for their
    // longest line, Kama needs 11 closes for 10 changes, and Vidya's 6 comes from its second
    // parameter, 5 changes.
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

TEST(MaSmoothersStreams, FirstValueComesAtTheWarmupAndEveryStepAfter) {
    // Well past the longest warmup, 33, so the steps after the first value are covered for each
    // type.
    const auto series = wavy(80);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        EXPECT_EQ(ind->warmup_period(), c.warmup);
        for (std::size_t i = 0; i < series.size(); ++i) {
            auto v = step(*ind, series[i]);
            // Compares both ways: a value before the warmup fails, and so does a gap after it.
            ASSERT_EQ(v.has_value(), i + 1 >= c.warmup) << "input " << i + 1;
            if (v) {
                EXPECT_TRUE(std::isfinite(*v));
            }
        }
    }
}

TEST(MaSmoothersStreams, RefusedInputChangesNothing) {
    const auto series = wavy(70);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto clean = make(c.name, c.params);
        auto noisy = make(c.name, c.params);
        ASSERT_TRUE(clean && noisy);
        for (std::size_t i = 0; i < series.size(); ++i) {
            // Hits inputs 4, 11, 18 and so on, so for types with a longer warmup the bad values
            // fall both before and after the first output.
            if (i % 7 == 3) {
                EXPECT_FALSE(step(*noisy, kNaN));
                EXPECT_FALSE(step(*noisy, std::numeric_limits<double>::infinity()));
                // High below low: whole-bar types refuse the bar.
                if (c.whole_bar) {
                    // Open 10, high 9, low 11, close 10: finite numbers, but no possible bar.
                    EXPECT_FALSE(step_bar(*noisy, 10.0, 9.0, 11.0, 10.0));
                }
            }
            auto a = step(*clean, series[i]);
            auto b = step(*noisy, series[i]);
            ASSERT_EQ(a.has_value(), b.has_value()) << "input " << i + 1;
            if (a) {
                EXPECT_EQ(*a, *b) << "input " << i + 1;
                // The returned value is one line only; types with several lines could differ in
                // the others without this check.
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
TEST(MaSmoothersStreams, ExtremeClosesNeverPoisonTheState) {
    // Three stretches: an ordinary start that completes the warmups, six closes alternating
    // between 1.7e308 and its negative, whose differences overflow to infinity, and 80 ordinary
    // closes to recover on.
    std::vector<double> series = wavy(40);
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
            // Outputs are read after each step, including those that return nothing, since old
            // values may still be on show.
            for (const auto& o : ind->outputs()) EXPECT_TRUE(std::isfinite(o.value)) << o.name;
        }
        // v holds the result of the last step, so an indicator that went silent after the extreme
        // closes fails here.
        EXPECT_TRUE(v.has_value());
    }
}

TEST(MaSmoothersValues, RecursiveSmoothers) {
    auto smma = make("Smma", {3});
    EXPECT_FALSE(step(*smma, 3));
    EXPECT_FALSE(step(*smma, 6));
    // The first value is the plain mean of three closes, (3 + 6 + 9) / 3.
    EXPECT_EQ(step(*smma, 9), 6.0);
    EXPECT_EQ(step(*smma, 12), 8.0);  // (12 + 6 * 2) / 3

    auto smma1 = make("Smma", {1});
    // With period 1 the old value has weight 0 and the close passes straight through.
    for (double x : {5.0, -2.5, 7.25}) EXPECT_EQ(step(*smma1, x), x);

    auto hw = make("HoltWinters", {0.5, 0.5});
    EXPECT_FALSE(step(*hw, 10));
    // The second close sets the level to 12 and the trend to 12 - 10 = 2; the result is their sum,
    // a forecast for the next step.
    EXPECT_EQ(step(*hw, 12), 14.0);
    // level 0.5 * 13 + 14 * 0.5 = 13.5; trend 2 * 0.5 + 0.5 * 1.5 = 1.75
    EXPECT_EQ(step(*hw, 13), 15.25);

    auto hw1 = make("HoltWinters", {1, 1});
    // With both factors at 1 nothing older than the previous close matters: 4 + (4 - 5) = 3, then
    // 10 + (10 - 4) = 16.
    step(*hw1, 3);
    step(*hw1, 5);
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
    // The repeated steps above left the average at 100, so the ratio is 110 / 100. The fourth
    // power is taken as a square of squares because the comparison is exact and another route may
    // round differently.
    EXPECT_EQ(step(*mg, 110), 100.0 + 10.0 / (r4 * 6.0));
}

// A crash far below the average used to overshoot past zero (or to -inf when
// the ratio's fourth power underflowed) and freeze there for good.
TEST(MaSmoothersValues, McGinleyStaysPositiveAndMovingAfterACrash) {
    // At a close of 1 the ratio is 0.01 and its fourth power 1e-8, so dividing by it would throw
    // the average more than a billion below zero. At 1e-100 the fourth power underflows to 0. In
    // both cases the average must land on the close itself.
    for (double crash : {1.0, 1e-100}) {
        SCOPED_TRACE(crash);
        auto mg = make("McGinleyDynamic", {10});
        for (int i = 0; i < 10; ++i) step(*mg, 100);
        auto v = step(*mg, crash);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, crash);
        // A rising close has to lift the average again, which shows that it isn't stuck at the low
        // value.
        auto w = step(*mg, 2.0 * crash);
        ASSERT_TRUE(w);
        EXPECT_GT(*w, *v);
        EXPECT_TRUE(std::isfinite(*w));
    }
}

TEST(MaSmoothersValues, AlligatorAndGator) {
    // Median prices 1, 3, 6.
    const double bars[3][2] = {{2, 0}, {4, 2}, {8, 4}};
    // The rows of bars are high, then low, while step_bar takes open, high, low, close; that is
    // why index 1 is passed before index 0.
    auto al = make("Alligator", {3, 2, 1});
    auto ga = make("GatorOscillator", {3, 2, 1});
    EXPECT_TRUE(al->outputs().empty());
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(step_bar(*al, bars[i][1], bars[i][0], bars[i][1], bars[i][1]));
        EXPECT_FALSE(step_bar(*ga, bars[i][1], bars[i][0], bars[i][1], bars[i][1]));
    }
    // The returned value is the jaw, the slowest line, here the mean of the medians 1, 3 and 6.
    EXPECT_EQ(step_bar(*al, 4, 8, 4, 8), 10.0 / 3.0);
    auto o = al->outputs();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_STREQ(o[0].name, "jaw");
    EXPECT_STREQ(o[1].name, "teeth");
    EXPECT_STREQ(o[2].name, "lips");
    EXPECT_EQ(o[0].value, 10.0 / 3.0);
    // Teeth start from (1 + 3) / 2 = 2 and then take in the median 6. Lips have period 1 and equal
    // the latest median.
    EXPECT_EQ(o[1].value, 4.0);  // (6 + 2 * 1) / 2
    EXPECT_EQ(o[2].value, 6.0);

    EXPECT_EQ(step_bar(*ga, 4, 8, 4, 8), std::fabs(10.0 / 3.0 - 4.0));
    auto g = ga->outputs();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_STREQ(g[0].name, "upper");
    EXPECT_STREQ(g[1].name, "lower");
    // The upper value is the distance from jaw to teeth. The lower one is the distance from teeth
    // to lips with its sign turned: -(6 - 4).
    EXPECT_EQ(g[1].value, -2.0);

    auto flat = make("GatorOscillator", {1, 1, 1});
    EXPECT_EQ(step_bar(*flat, 5, 6, 4, 5), 0.0);
    // Three equal lines make both distances 0, and turning the sign leaves -0.0. It compares equal
    // to 0.0, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(flat->outputs()[1].value));

    // Huge highs and lows: the median is taken as halves added.
    auto big = make("Alligator", {1, 1, 1});
    // Adding first would give 3.4e308, beyond the largest double, and the median would become
    // infinite.
    EXPECT_EQ(step_bar(*big, 1.7e308, 1.7e308, 1.7e308, 1.7e308), 1.7e308);
}

TEST(MaSmoothersValues, AdaptiveAverages) {
    // Kama: window 1, 2, 4: change 3 over a path of 3, so er = 1 and the
    // fast constant applies.
    auto kama = make("Kama", {2, 2, 30});
    step(*kama, 1);
    step(*kama, 2);
    double fast = 2.0 / 3.0, slow = 2.0 / 31.0;
    // Equals fast, but is written the way the indicator blends the two constants so that the
    // rounding agrees. Squared it is about 4/9, and the average moves that share of the way from
    // 1, the first close, to 4.
    double sc = slow + 1.0 * (fast - slow);
    EXPECT_EQ(step(*kama, 4), 1.0 + (sc * sc) * 3.0);
    // On a flat window change and path are both 0, so the efficiency ratio would be 0 / 0. The
    // average must hold its value instead of turning into NaN.
    auto kflat = make("Kama", {3, 2, 30});
    for (int i = 0; i < 3; ++i) step(*kflat, 7.5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(*kflat, 7.5), 7.5);

    // Frama 2: halves of one value have no range, so alpha stays 0.01.
    auto fr = make("Frama", {2});
    EXPECT_FALSE(step(*fr, 10));
    auto first = step(*fr, 20);  // the close itself stands in for the previous value
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 20.0 * 0.01 + (1.0 - 0.01) * 20.0);
    // The result moves 1% of the way from 20 to 30, so it is about 20.1.
    EXPECT_EQ(step(*fr, 30), 30.0 * 0.01 + (1.0 - 0.01) * *first);

    // Jma: the first close, then the three-stage recursion.
    auto jma = make("Jma", {5, 0, 1});
    EXPECT_EQ(step(*jma, 10), 10.0);
    // b is 1.8, so beta is 1.8 / 3.8, about 0.47. The last parameter is 1, which makes alpha equal
    // to beta, and the middle one, 0, goes with pr = 1.5.
    double b = (5.0 - 1.0) * 0.45, beta = b / (b + 2.0), alpha = beta, pr = 1.5;
    // e0 starts at the first close, 10, while det0 and det1 start at 0. The terms that would carry
    // their earlier values are therefore missing here.
    double e0 = 12 * (1 - alpha) + alpha * 10;
    double det0 = (12 - e0) * (1 - beta);
    double det1 = (1 - alpha) * ((1 - alpha) * ((e0 + pr * det0) - 10));
    EXPECT_EQ(step(*jma, 12), 10 + det1);

    // Laguerre of period 1: no error range ever, alpha stays 1 and the filter
    // is the 1-2-2-1 weighting of the last four closes.
    auto lag = make("AdaptiveLaguerreFilter", {1});
    EXPECT_EQ(step(*lag, 1), 1.0);
    // Before there are four closes the first one fills the older places: (2 + 2 * 1 + 2 * 1 + 1) /
    // 6. The fourth step is the first without filling: (4 + 6 + 4 + 1) / 6 = 2.5.
    EXPECT_EQ(step(*lag, 2), 7.0 / 6.0);
    EXPECT_EQ(step(*lag, 3), 10.0 / 6.0);
    EXPECT_EQ(step(*lag, 4), 2.5);
    EXPECT_EQ(step(*lag, 5), 3.5);
}

// Reference FRAMA by direct scans of the window, to check the halves kept
// incrementally.
TEST(MaSmoothersValues, FramaMatchesDirectScans) {
    const std::size_t n = 8, half = 4;
    const auto series = wavy(60);
    auto fr = make("Frama", {8});
    std::optional<double> last;
    for (std::size_t i = 0; i < series.size(); ++i) {
        auto v = step(*fr, series[i]);
        if (i + 1 < n) continue;
        // Highest minus lowest close over len entries, found by scanning, so it can't share an
        // error with extremes that are updated step by step.
        auto range = [&](std::size_t from, std::size_t len) {
            double hi = -INFINITY, lo = INFINITY;
            for (std::size_t k = from; k < from + len; ++k) {
                hi = std::fmax(hi, series[k]);
                lo = std::fmin(lo, series[k]);
            }
            return hi - lo;
        };
        // The index of the oldest close in the window. The first half is the older four closes,
        // the second half the newer four.
        std::size_t start = i + 1 - n;
        double whole = range(start, n) / 8.0, first = range(start, half) / 4.0,
               second = range(start + half, half) / 4.0;
        double a = 0.01;
        // A flat half or window would put a zero into a logarithm, so alpha keeps its lowest
        // value.
        if (whole > 0 && first > 0 && second > 0) {
            // t is a base-2 logarithm of a ratio. If the halves' scaled ranges add up to twice the
            // whole's, t is 1 and alpha is 1, so the average follows the close. At four times, t
            // is 2 and alpha drops to about 0.01.
            double t = (std::log(first + second) - std::log(whole)) / 0.6931471805599453;
            a = std::fmin(std::fmax(std::exp((t - 1.0) * -4.6), 0.01), 1.0);
        }
        // There is no earlier average at the first value, so the close is blended with itself.
        double prev = last ? *last : series[i];
        last = series[i] * a + (1.0 - a) * prev;
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, *last) << i;
    }
}

TEST(MaSmoothersValues, MesaAverages) {
    auto mama = make("Mama", {0.5, 0.05});
    auto fama = make("Fama", {0.5, 0.05});
    // Zero closes leave nothing to measure, yet the count still runs: 32 inputs give nothing and
    // the 33rd gives the first value.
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
    // Mama publishes both lines; Fama returns its single line and lists no outputs.
    EXPECT_TRUE(fama->outputs().empty());

    // A constant series keeps both lines on it.
    auto flat = make("Mama", {0.5, 0.05});
    std::optional<double> v;
    for (int i = 0; i < 60; ++i) v = step(*flat, 250.0);
    ASSERT_TRUE(v);
    // Blending 250 with itself through fractional weights can leave a rounding error, so a
    // tolerance is used.
    EXPECT_NEAR(*v, 250.0, 1e-9);
    EXPECT_NEAR(flat->outputs()[1].value, 250.0, 1e-9);
}

// After large moves leave the window, a flat stretch must read exactly 0:
// running sums alone keep a rounding residue there and the oscillator then
// leaves [-100, 100].
TEST(MaSmoothersCmo, FlatWindowReadsZeroAndValuesStayInRange) {
    // The window holds three changes between closes, so it takes four closes to fill.
    CmoState cmo(3);
    // Changes near 1e5 next to ones below 1 provoke lost digits when they are added to and later
    // taken out of a sum.
    const std::vector<double> moves = {0.1, 0.7, 1e5 + 0.3, 0.2, 3.3, 1e-3, 7e4, 0.9};
    for (double x : moves) {
        auto v = cmo.update(x);
        if (v) {
            EXPECT_LE(std::fabs(*v), 100.0);
        }
    }
    // The first 5.0 is still a move, up from 0.9. By the fourth, the three changes in the window
    // are all 0.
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
        // From the fourth 5.0 on the three changes are 0, so momentum and with it the smoothing
        // factor are 0. The first such value is stored and later ones must equal it exactly.
        if (i >= 3) {
            if (held) {
                EXPECT_EQ(*v, *held);
            }
            held = v;
        }
    }
}

TEST(MaSmoothersCmo, KnownValues) {
    CmoState cmo(2);
    EXPECT_FALSE(cmo.update(10));
    EXPECT_FALSE(cmo.update(12));       // +2
    // The window holds a gain of 2 and a loss of 1.
    EXPECT_EQ(cmo.update(11), 100.0 / 3.0);  // (2 - 1) * 100 / 3
    EXPECT_FALSE(cmo.update(kNaN));
    // The refused NaN left no trace, so 15 is measured against 11, a gain of 4. The window is now
    // -1 and +4.
    EXPECT_EQ(cmo.update(15), 60.0);    // (4 - 1) * 100 / 5
}

TEST(MaSmoothersParams, ErrorTexts) {
    const std::string max_text = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct E {
        const char* name;
        std::vector<double> params;
        std::string text;  // after "invalid parameters for indicator NAME: "
    };
    // Rows with an empty text must build; 16777216 next to 16777217 fixes the largest period from
    // both sides. 1e-300 is positive but becomes 0 as a whole period. Rows with two faults fix the
    // order of the checks: HoltWinters reports alpha before beta, Jma its period before its power,
    // and Alligator a zero period before one that is too long. Vidya accepts 1e300 as its first
    // parameter, so the window limit applies only to the second.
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
        // The prefix with the indicator name is added here, so a row states only the part that
        // varies.
        std::string want = e.text.empty() ? "<built>" : "invalid parameters for indicator " + std::string(e.name) + ": " + e.text;
        EXPECT_EQ(build_error(e.name, e.params), want) << e.name;
    }
}

}  // namespace
}  // namespace zorvik
