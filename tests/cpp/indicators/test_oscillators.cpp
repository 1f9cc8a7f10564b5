// Oscillators: the RSI family, momentum, moving-average and whole-bar
// oscillators, MACD and stochastics.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

// A quiet NaN stands in for a close that an indicator must refuse. It compares unequal to itself,
// so a NaN that leaked into a result would also break the == comparison of two runs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using namespace zorvik::testing;

// Nothing here orders the four prices, which lets RefusedBarChangesNothing build a bar with its
// high below its low. The volume defaults to 1.0, so only tests that vary it need to pass one.
Candle ohlc(double o, double h, double l, double c, double v = 1.0) {
    Candle b = candle(o, h, l, c);
    b.volume = v;
    return b;
}

// A run that also keeps the outputs of every producing step.
Series run_outs(const char* name, std::vector<double> params, const std::vector<Candle>& bars,
                std::vector<std::vector<double>>* outs = nullptr) {
    // The returned Series has one entry per bar, empty while no value is given, whereas outs gets
    // a row only for a bar that yields a value. Row 0 of outs therefore belongs to the first
    // producing bar, and callers must add the warm-up offset to get back to a bar index.
    auto ind = make(name, std::move(params));
    Series got;
    // If make gives no indicator the result is an empty Series, so a caller that indexes it needs
    // parameters that the constructor accepts.
    if (!ind) return got;
    for (const Candle& c : bars) {
        got.push_back(step(*ind, c));
        // The outputs are read straight after the step that produced them, before the next bar can
        // change them.
        if (outs && got.back()) {
            std::vector<double> o;
            for (const auto& p : ind->outputs()) o.push_back(p.value);
            outs->push_back(o);
        }
    }
    return got;
}

Series run_outs(const char* name, std::vector<double> params, const std::vector<double>& closes,
                std::vector<std::vector<double>>* outs) {
    // Closes become flat bars and then take the same path as whole bars, so both kinds of input
    // share one loop.
    std::vector<Candle> bars;
    for (double x : closes) bars.push_back(flat_bar(x));
    return run_outs(name, std::move(params), bars, outs);
}

// Passing nullptr for outs turns off the collection of rows and leaves just the main value of each
// step.
Series run_bars(const char* name, std::vector<double> params, const std::vector<Candle>& bars) {
    return run_outs(name, std::move(params), bars, nullptr);
}

// Bars around the wave, with ranges that vary.
std::vector<Candle> wave_bars(std::size_t n) {
    std::vector<Candle> bars;
    std::vector<double> w = wavy_closes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The spread cycles through 0.5, 1.5, 2.5 and 3.5, and the open is never equal to the
        // close by design of the next line, so a wave bar has a range of about 1.3 or more. Tests
        // that need a zero range must add their own bars.
        double spread = 0.5 + static_cast<double>(i % 4);
        double open = w[i] + (i % 3 == 0 ? 0.4 : -0.3);
        // High and low are measured from the outer ends of the body, which keeps low <= open,
        // close <= high. The volume walks through 0 to 10 and is 0 at indices 0, 11, 22 and so on,
        // so volume-weighted code also meets bars without volume.
        bars.push_back(ohlc(open, std::max(open, w[i]) + spread, std::min(open, w[i]) - spread, w[i],
                            static_cast<double>((i * 13) % 11)));
    }
    return bars;
}

// The position is counted from 1 so that it can be compared with warmup_period() directly; 0 is
// left free to mean that no value came at all.
std::size_t first_value(const Series& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i]) return i + 1;
    return 0;
}

// The first value comes at input `first` of the wave (closes or bars), and
// the declared warm-up says so.
void expect_first(const char* name, const std::vector<double>& params, std::size_t first, bool bars) {
    // Two hundred inputs are enough for the largest first position in the tables, 101 for
    // ConnorsRsi with a rank window of 100. A longer warm-up would make first_value return 0, so
    // new cases must stay below this length.
    Series got = bars ? run_bars(name, params, wave_bars(200)) : run_closes(name, params, wavy_closes(200));
    EXPECT_EQ(first_value(got), first) << name;
    // The declared warm-up is read from a fresh indicator that has seen no data, so it has to
    // follow from the parameters alone.
    auto ind = make(name, params);
    ASSERT_TRUE(ind) << name;
    EXPECT_EQ(ind->warmup_period(), first) << name;
}

// Comparing the bit patterns tells 0.0 from -0.0, which == does not, and allows no rounding
// difference at all. The re-derivations below must therefore repeat the order of operations, not
// just the formula.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A standard EMA, re-derived: mean of the first n, then one fused step.
struct RefEma {
    // alpha and n come first because ref_ema fills them by aggregate initialisation; the members
    // after them keep their defaults.
    double alpha, n;
    // -0.0 is the neutral start for a sum: -0.0 + x is x for every x, even -0.0, while 0.0 + -0.0
    // would lose the sign.
    double sum = -0.0, value = 0.0;
    int count = 0;
    bool seeded = false;
    std::optional<double> push(double x) {
        // Once seeded, (1 - alpha) * value is rounded first and the fma then adds alpha * x with
        // one more rounding. Writing it as two products and a sum could differ in the last bit and
        // fail the same_bits checks.
        if (seeded) return value = std::fma(alpha, x, (1.0 - alpha) * value);
        sum = x + sum;
        // The count rises before the test, so the n-th push is the one that seeds and returns the
        // mean; with n = 1 the very first push already gives a value.
        if (++count < n) return std::nullopt;
        seeded = true;
        return value = sum / count;
    }
};
// For n = 4 the factor is 2 / 5 = 0.4; for n = 1 it is 1, so the average then simply follows its
// input.
RefEma ref_ema(int n) { return RefEma{2.0 / (n + 1.0), static_cast<double>(n)}; }

// ---------------------------------------------------------------- momentum

TEST(Momentum, LookbackFamilyValues) {
    struct Case {
        const char* name;
        // at1 compares 2 with the old close 0: Mom is the plain difference 2, while the four ratio
        // forms must give 0.0 instead of dividing by zero. at2 compares 3 with 2, giving 1, 50
        // percent, 0.5, 1.5 and 150.
        double at1, at2;
    };
    // Closes 0, 2, 3 with lookback 1: the old close of the first value is 0.
    const Case cases[] = {
        {"Mom", 2.0, 1.0}, {"Roc", 0.0, 50.0}, {"Rocp", 0.0, 0.5}, {"Rocr", 0.0, 1.5}, {"Rocr100", 0.0, 150.0},
    };
    for (const Case& c : cases) {
        Series got = run_closes(c.name, {1}, {0, 2, 3});
        // A lookback of 1 needs two closes, so the first step must stay empty.
        EXPECT_FALSE(got[0]) << c.name;
        EXPECT_EQ(got[1], c.at1) << c.name;
        EXPECT_EQ(got[2], c.at2) << c.name;
    }
}

TEST(Momentum, WarmupsOfTheTable) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::size_t first;
    };
    // The positions add up from the stages. MACD 12, 26, 9 has its slow average at 26 and its
    // signal 8 closes later, at 34. ElderImpulse waits for the later of its trend average and its
    // histogram, plus one close for a previous value: max(13, 34) + 1 = 35 and max(40, 6) + 1 =
    // 41. DerivativeOscillator chains an RSI at 15 with stages of 5, 3 and 9: 15 + 4 + 2 + 8 = 29.
    const Case cases[] = {
        {"Roc", {10}, 11},
        {"Apo", {3, 7}, 7},
        {"Ppo", {3, 7}, 7},
        {"PpoHistogram", {3, 7, 4}, 10},
        {"MacdHistogram", {12, 26, 9}, 34},
        {"Macd", {12, 26, 9}, 34},
        {"MacdFix", {9}, 34},
        {"ZeroLagMacd", {12, 26, 9}, 26 + 12 + 9 + 4 - 1},
        {"ElderImpulse", {13, 12, 26, 9}, 35},
        {"ElderImpulse", {40, 3, 5, 2}, 41},
        {"DerivativeOscillator", {14, 5, 3, 9}, 29},
        {"Cmo", {9}, 10},
        {"LinRegSlope", {5}, 5},
    };
    for (const Case& c : cases) {
        expect_first(c.name, c.params, c.first, false);
    }
}

TEST(Macd, BitExactAgainstReDerivation) {
    std::vector<double> closes = wavy_closes(300);
    std::vector<std::vector<double>> outs;
    Series got = run_outs("MacdIndicator", {5, 11, 4}, closes, &outs);
    RefEma fast = ref_ema(5), slow = ref_ema(11), sig = ref_ema(4);
    // k counts rows of outs and lags behind i: with 5, 11, 4 the first row belongs to close 11 + 4
    // - 1 = 14, that is i = 13.
    std::size_t k = 0;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        auto f = fast.push(closes[i]);
        auto s = slow.push(closes[i]);
        std::optional<double> want;
        // The signal average is fed only when both price averages have a value, so its own seed is
        // the mean of the first 4 differences and not of earlier partial ones.
        if (f && s) {
            double m = *f - *s;
            if (auto g = sig.push(m)) {
                want = m;
                // This stops the test before outs[k] is read past its end, should the indicator
                // produce fewer rows than the reference.
                ASSERT_LT(k, outs.size());
                // Column 0 is the MACD line, which is also the value returned by the step and is
                // checked through got below; columns 1 and 2 are the signal and the difference of
                // the two.
                EXPECT_TRUE(same_bits(outs[k][1], *g)) << i;
                EXPECT_TRUE(same_bits(outs[k][2], m - *g)) << i;
                ++k;
            }
        }
        // Presence is checked on every close, so a value that comes too early or too late fails
        // even if its number would be right.
        ASSERT_EQ(got[i].has_value(), want.has_value()) << i;
        if (want) {
            EXPECT_TRUE(same_bits(*got[i], *want)) << i;
        }
    }
}

TEST(Macd, ConstantCloseGivesZerosAndFixedFactors) {
    std::vector<std::vector<double>> outs;
    // Forty closes are six more than the warm-up of 34, so the last row also covers recursive
    // steps and not just the seeds.
    run_outs("Macd", {12, 26, 9}, std::vector<double>(40, 7.5), &outs);
    ASSERT_FALSE(outs.empty());
    EXPECT_EQ(outs.back(), (std::vector<double>{0.0, 0.0, 0.0}));
    // MacdFix: 26 closes of 10 seed both averages at 10; a close of 30 moves
    // the fast one by 0.15 and the slow one by 0.075 of the gap.
    std::vector<double> closes(26, 10.0);
    closes.push_back(30.0);
    // A signal period of 1 makes the line available from the 26th close on, so index 26 is the
    // first step after the seeds. The gap is 20: the fast average goes to 13, the slow one to
    // 11.5, and the line is about 1.5. The expected value is written with fma to round like a
    // fused step.
    Series got = run_closes("MacdFix", {1}, closes);
    ASSERT_TRUE(got[26]);
    EXPECT_EQ(*got[26], std::fma(0.15, 30.0, 0.85 * 10.0) - std::fma(0.075, 30.0, 0.925 * 10.0));
}

TEST(Momentum, ElderImpulseDirections) {
    // A signal period of 1 keeps the histogram at 0: a flat histogram gives
    // 0 whatever the trend does.
    Series got = run_closes("ElderImpulse", {1, 1, 2, 1}, {1, 2, 3, 2});
    // These parameters give the first value at close max(1, 2 + 1 - 1) + 1 = 3. The last close
    // falls, so index 3 tries a downward trend against the same flat histogram.
    EXPECT_EQ(got[2], 0.0);
    EXPECT_EQ(got[3], 0.0);
}

TEST(Momentum, ConstantSeriesNeutralValues) {
    struct Case {
        const char* name;
        std::vector<double> params;
        double want;
    };
    const Case cases[] = {
        {"Apo", {2, 5}, 0.0},          {"Ppo", {2, 5}, 0.0},          {"PpoHistogram", {2, 5, 3}, 0.0},
        {"MacdHistogram", {2, 5, 3}, 0.0}, {"Cmo", {5}, 0.0},         {"Rocr", {3}, 1.0},
        {"Rocr100", {3}, 100.0},       {"Mom", {3}, 0.0},             {"Roc", {3}, 0.0},
    };
    for (const Case& c : cases) {
        // Thirty equal closes go well past the longest warm-up here. The neutral value depends on
        // the form: a difference or a percentage change is 0, a ratio is 1, and a ratio times 100
        // is 100, each expected exactly.
        Series got = run_closes(c.name, c.params, std::vector<double>(30, 42.0));
        ASSERT_TRUE(got.back()) << c.name;
        EXPECT_EQ(*got.back(), c.want) << c.name;
    }
    // Slow average of exactly 0: Ppo gives 0.0.
    EXPECT_EQ(last_of(run_closes("Ppo", {2, 5}, std::vector<double>(10, 0.0))), 0.0);
}

TEST(Momentum, RefusedCloseChangesNothing) {
    for (const char* name : {"MacdIndicator", "ZeroLagMacd", "PpoHistogram", "ElderImpulse"}) {
        // ElderImpulse takes a trend period before the three MACD periods, hence its longer list.
        std::vector<double> params = std::string(name) == "ElderImpulse" ? std::vector<double>{4, 3, 6, 3}
                                                                           : std::vector<double>{3, 6, 3};
        std::vector<double> closes = wavy_closes(60);
        std::vector<double> with_nan = closes;
        // The NaN goes in at index 20, with many closes after it, so state that it had altered
        // would show up in later values.
        with_nan.insert(with_nan.begin() + 20, kNaN);
        Series a = run_closes(name, params, closes);
        Series b = run_closes(name, params, with_nan);
        // A refused input still takes one entry in the Series. Dropping that entry lines the two
        // runs up again, and == then compares presence and value of every step.
        b.erase(b.begin() + 20);
        EXPECT_EQ(a, b) << name;
    }
}

// ---------------------------------------------------------------- RSI family

TEST(RsiFamily, ConstantAndRisingSeries) {
    struct Case {
        const char* name;
        std::vector<double> params;
        // flat is the exact value expected on a constant series. rising is compared with a
        // tolerance, and a NaN there means the rising series has no simple expected value and is
        // skipped.
        double flat, rising;
    };
    // FisherRsi maps the RSI to x and limits x to 0.999, so a steady rise gives 0.5 * ln(1.999 /
    // 0.001), about 3.8, and not infinity.
    const double fisher_top = 0.5 * std::log(1.999 / (1.0 - 0.999));
    // ConnorsRsi averages three parts. On the rising series the price RSI and the streak RSI are
    // both 100, but adding 1 to an ever larger close makes each return smaller than those before
    // it (1/10, 1/11, ...), so the rank of the newest return is 0 and the result is 200 / 3.
    const Case cases[] = {
        {"FisherRsi", {5}, 0.0, fisher_top},
        {"StochRsi", {5, 4}, 50.0, 50.0},  // a flat RSI window, also when rising
        {"AdaptiveRsi", {5}, 50.0, 100.0},
        {"AnchoredRsi", {}, 50.0, 100.0},
        {"LaguerreRsi", {0.5}, 50.0, 100.0},
        {"Rmi", {5, 3}, 50.0, 100.0},
        {"Rsx", {5}, 50.0, 100.0},
        {"DynamicMomentumIndex", {14}, 50.0, 100.0},
        {"ConnorsRsi", {3, 2, 5}, (50.0 + 50.0 + 0.0) / 3.0, (100.0 + 100.0 + 0.0) / 3.0},
        {"Tii", {5, 4}, 50.0, 100.0},
        {"Trix", {4}, 0.0, std::nan("")},
        {"Tsi", {5, 3}, 0.0, 100.0},
        {"WavePm", {4, 3}, 0.0, std::nan("")},
        {"DisparityIndex", {5}, 0.0, std::nan("")},
        {"Dpo", {6}, 0.0, std::nan("")},
        {"Coppock", {3, 4, 3}, 0.0, std::nan("")},
        {"Pmo", {10, 5}, 0.0, std::nan("")},
    };
    std::vector<double> rising;
    for (int i = 0; i < 60; ++i) rising.push_back(10.0 + i);
    for (const Case& c : cases) {
        EXPECT_EQ(last_of(run_closes(c.name, c.params, std::vector<double>(60, 3.25))), c.flat) << c.name;
        // NaN marks the cases without an expected rising value, and the isnan test is needed
        // because a comparison with == would never match it.
        if (!std::isnan(c.rising)) {
            EXPECT_NEAR(last_of(run_closes(c.name, c.params, rising)), c.rising, 1e-9) << c.name;
        }
    }
}

TEST(RsiFamily, WarmupsAndFirstValues) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::size_t first;
    };
    // ConnorsRsi waits for the slowest of its parts, max(rsi + 1, streak + 2, rank + 1), and its
    // three cases make each part the slowest in turn: 101, 10 and 11. Dpo needs max(n / 2 + 2, n)
    // closes with integer division, so periods 1, 2, 3 and 20 give 2, 3, 3 and 20.
    // DynamicMomentumIndex is ready at 31 for a period of 1 as well as 500.
    const Case cases[] = {
        {"FisherRsi", {14}, 15},   {"StochRsi", {14, 5}, 19},        {"ConnorsRsi", {3, 2, 100}, 101},
        {"ConnorsRsi", {9, 2, 3}, 10}, {"ConnorsRsi", {2, 9, 3}, 11}, {"AdaptiveRsi", {14}, 15},
        {"AnchoredRsi", {}, 2},    {"LaguerreRsi", {0.7}, 1},         {"Rmi", {14, 5}, 19},
        {"Rsx", {1}, 2},           {"Rsx", {14}, 15},                 {"DynamicMomentumIndex", {1}, 31},
        {"DynamicMomentumIndex", {500}, 31}, {"Pmo", {35, 20}, 2},   {"Trix", {5}, 14},
        {"Tsi", {25, 13}, 38},     {"WavePm", {14, 5}, 32},           {"Tii", {20, 10}, 29},
        {"DisparityIndex", {14}, 14}, {"Dpo", {1}, 2},               {"Dpo", {20}, 20},
        {"Dpo", {3}, 3},           {"Dpo", {2}, 3},                   {"Coppock", {14, 11, 10}, 24},
    };
    for (const Case& c : cases) {
        expect_first(c.name, c.params, c.first, false);
    }
}

// The inputs are short enough to check on paper. The Laguerre case is 100 * 4 / (4 + 1) = 80, Dpo
// of period 4 takes close 1 minus the mean 12 / 4 = 3, Pmo is (5 / 4 - 1) * 100 * 10 = 250, and
// AnchoredRsi with gains 3 and losses 1 is 75.
TEST(RsiFamily, HandComputedSteps) {
    // Laguerre with gamma 0 is a delay line: stages 4, 2, 3, 1 give
    // cu = 2 + 2, cd = 1.
    EXPECT_EQ(last_of(run_closes("LaguerreRsi", {0}, {1, 3, 2, 4})), 80.0);
    // Dpo of period 1: the previous close minus the current one.
    EXPECT_EQ(last_of(run_closes("Dpo", {1}, {5, 7.5})), -2.5);
    // Dpo of period 4 (capacity 4, shift 3): the close 3 back minus the mean.
    EXPECT_EQ(last_of(run_closes("Dpo", {4}, {1, 2, 3, 6})), 1.0 - 3.0);
    // Pmo: the first value is the first rate of change times 10; a previous
    // close of 0 feeds a rate of 0.
    EXPECT_EQ(last_of(run_closes("Pmo", {10, 5}, {4, 5})), 250.0);
    EXPECT_EQ(last_of(run_closes("Pmo", {10, 5}, {0, 5})), 0.0);
    // AnchoredRsi: gains 3, losses 1 since the start.
    EXPECT_EQ(last_of(run_closes("AnchoredRsi", {}, {1, 4, 3})), 100.0 - 100.0 / (3.0 / 1.0 + 1.0));
    // Trix: a triple average of exactly 0 gives 0.0 on the next step.
    EXPECT_EQ(last_of(run_closes("Trix", {1}, {0, 5})), 0.0);
    // Rmi over lookback 2, period 1: gain 2, loss 0.
    EXPECT_EQ(last_of(run_closes("Rmi", {1, 2}, {1, 0, 3})), 100.0);
    // FisherRsi holds x at 0.999: the RSI of a falling series is 0.
    EXPECT_NEAR(last_of(run_closes("FisherRsi", {2}, {5, 4, 3})), 0.5 * std::log(0.001 / 1.999), 1e-12);
}

TEST(RsiFamily, ConnorsRsiAfterAZeroClose) {
    // The step after a close of 0 records no return; the ring still fills.
    Series got = run_closes("ConnorsRsi", {1, 1, 2}, {1, 0, 2, 3, 4});
    EXPECT_FALSE(got[2]);  // returns: -1 only
    ASSERT_TRUE(got[3]);   // returns: -1, 0.5 (none for 0 -> 2)
    // With both RSI periods at 1, the rise from 2 to 3 makes the price part and the streak part
    // 100. One of the two stored returns, -1, lies below the newest, 0.5, so the rank part is 50.
    EXPECT_NEAR(*got[3], (100.0 + 100.0 + 50.0) / 3.0, 1e-12);
}

// ------------------------------------------------------ whole-bar oscillators

TEST(WholeBar, WarmupsAndFirstValues) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::size_t first;
    };
    // StochasticCci runs a window of 14 over CCI values that start at 14, so 14 + 13 = 27.
    // UltimateOscillator takes its longest period, here the middle one, plus one bar for the
    // previous close. Rvi blends four bars before its window of 10 starts, giving 13. MassIndex
    // chains two averages of 9 and a sum of 25: 9 + 8 + 24 = 41. AwesomeOscillatorHistogram starts
    // at 34 + 3 = 37, whereas AcceleratorOscillator follows 34 + 5 - 1 = 38.
    const Case cases[] = {
        {"Cci", {20}, 20},           {"StochasticCci", {14}, 27},        {"AdaptiveCci", {20}, 20},
        {"WilliamsR", {14}, 14},     {"Smi", {10, 3, 3}, 14},            {"UltimateOscillator", {7, 28, 14}, 29},
        {"IntradayMomentumIndex", {14}, 14}, {"BalanceOfPower", {}, 1},  {"Qstick", {14}, 14},
        {"AwesomeOscillator", {5, 34}, 34}, {"AwesomeOscillatorHistogram", {5, 34, 3}, 37},
        {"AcceleratorOscillator", {5, 34, 5}, 38}, {"HeikinAshiOscillator", {14}, 14}, {"Pgo", {14}, 14},
        {"ProjectionOscillator", {14}, 14}, {"Rvi", {10}, 13},           {"MassIndex", {9, 25}, 41},
        {"VolumeWeightedMacd", {12, 26, 9}, 34},
    };
    for (const Case& c : cases) {
        expect_first(c.name, c.params, c.first, true);
    }
}

TEST(WholeBar, FlatAndDegenerateBars) {
    struct Case {
        const char* name;
        std::vector<double> params;
        Candle bar;
        double want;
    };
    // flat has no range at all, while doji has a range of 2 but no body. They make different
    // denominators vanish: the range for WilliamsR and BalanceOfPower, the body moves for
    // IntradayMomentumIndex.
    const Candle flat = ohlc(5, 5, 5, 5);
    const Candle doji = ohlc(5, 6, 4, 5);
    // The fixed values follow from the parts. MassIndex counts an undefined ratio as 1, so five
    // bars sum to 5 for both kinds of bar. UltimateOscillator replaces each missing ratio by one
    // half, and (2 + 1 + 0.5) * 100 / 7 is 50.
    const Case cases[] = {
        {"Cci", {4}, doji, 0.0},
        {"StochasticCci", {3}, doji, 50.0},
        {"AdaptiveCci", {3}, doji, 0.0},
        {"WilliamsR", {3}, flat, -50.0},
        {"UltimateOscillator", {2, 3, 4}, flat, 50.0},
        {"IntradayMomentumIndex", {3}, doji, 50.0},
        {"BalanceOfPower", {}, flat, 0.0},
        {"Qstick", {3}, doji, 0.0},
        {"AwesomeOscillator", {2, 4}, doji, 0.0},
        {"AwesomeOscillatorHistogram", {2, 4, 2}, doji, 0.0},
        {"AcceleratorOscillator", {2, 4, 3}, doji, 0.0},
        {"ProjectionOscillator", {3}, flat, 50.0},
        {"MassIndex", {3, 5}, flat, 5.0},
        {"MassIndex", {3, 5}, doji, 5.0},
        {"Rvi", {3}, doji, 0.0},
    };
    // Thirty copies of the bar fill every window in the table, so the last value no longer depends
    // on how the indicator started.
    for (const Case& c : cases) EXPECT_EQ(last_of(run_bars(c.name, c.params, std::vector<Candle>(30, c.bar))), c.want) << c.name;
    // Cci of period 1 is 0.0 on every bar.
    for (auto v : run_bars("Cci", {1}, wave_bars(10))) EXPECT_EQ(v, 0.0);
}

TEST(WholeBar, HandComputedSteps) {
    // A close at the highest high: (hh - close) * -100 / range is -0.0.
    Series w = run_bars("WilliamsR", {2}, {ohlc(1, 3, 1, 2), ohlc(2, 4, 2, 4)});
    // The window spans 1 to 4 and the close is 4, so the product is 0 * -100, which is a negative
    // zero.
    ASSERT_TRUE(w[1]);
    EXPECT_EQ(*w[1], 0.0);
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(*w[1]));
    // Heikin-Ashi oscillator of period 1 on the first bar: the bar's own open
    // and close give ha_open.
    EXPECT_EQ(last_of(run_bars("HeikinAshiOscillator", {1}, {ohlc(2, 6, 1, 5)})), (((2.0 + 6.0) + 1.0) + 5.0) * 0.25 - 3.5);
    // Balance of power: body over range.
    EXPECT_EQ(last_of(run_bars("BalanceOfPower", {}, {ohlc(2, 6, 1, 5)})), 3.0 / 5.0);
    // Cci of period 2 over typical prices 2 and 4: mean 3, md 1.
    EXPECT_EQ(last_of(run_bars("Cci", {2}, {ohlc(2, 2, 2, 2), ohlc(4, 4, 4, 4)})), 1.0 / 0.015);
    // Ultimate oscillator, all periods 1: bp 2 of tr 3 on the second bar.
    EXPECT_EQ(last_of(run_bars("UltimateOscillator", {1, 1, 1}, {ohlc(5, 5, 5, 5), ohlc(5, 6, 4, 6)})),
              (((4.0 * (2.0 / 2.0)) + (1.0 + 1.0)) + 1.0) * 100.0 / 7.0);
}

TEST(WholeBar, ZeroDenominatorsRepeatThePreviousValue) {
    // Smi, Pgo and Rvi hold their last value while their denominator is 0,
    // and give none when they never had one.
    struct Case {
        const char* name;
        std::vector<double> params;
    };
    // The parameter lists differ in length because Smi has a window and two smoothing periods,
    // while Pgo and Rvi take one period.
    const Case cases[] = {{"Smi", {3, 2, 2}}, {"Pgo", {3}}, {"Rvi", {2}}};
    for (const Case& c : cases)
        EXPECT_EQ(first_value(run_bars(c.name, c.params, std::vector<Candle>(40, ohlc(5, 5, 5, 5)))), 0u) << c.name;
    // With averages of period 1 the denominator is the bar's own range: a
    // bar without range repeats the value before it (not 0 / 0).
    for (const char* name : {"Smi", "Pgo"}) {
        // Periods of 1 remove all memory of older bars from the averages, so the second bar
        // already has a denominator of exactly 0.
        std::vector<double> params = std::string(name) == "Smi" ? std::vector<double>{1, 1, 1} : std::vector<double>{1};
        // Only the first bar has a range, 4 to 6, and so sets the value to be held. Two flat bars
        // follow to show that the held value lasts for more than one step.
        Series got = run_bars(name, params, {ohlc(5, 6, 4, 5.5), ohlc(5, 5, 5, 5), ohlc(5, 5, 5, 5)});
        ASSERT_TRUE(got[0] && got[1] && got[2]) << name;
        EXPECT_EQ(*got[1], *got[0]) << name;
        EXPECT_EQ(*got[2], *got[0]) << name;
    }
    // Rvi's range sum is exactly 0 once its window holds only bars without
    // range: the value stands still.
    std::vector<Candle> bars = wave_bars(40);
    // Rvi blends four bars at a time and sums two blends here. Flat bars start at index 40, so the
    // blends at 43 and 44 are the first made of flat bars alone, and from index 44 the window
    // holds no range.
    for (int i = 0; i < 10; ++i) bars.push_back(ohlc(5, 5, 5, 5));
    Series got = run_bars("Rvi", {2}, bars);
    // Index 39 is the last wave bar. It must have a value, because two empty entries would also
    // compare equal in the loop below.
    ASSERT_TRUE(got[39]);
    for (std::size_t i = 45; i < got.size(); ++i) EXPECT_EQ(got[i], got[44]);
}

TEST(WholeBar, RefusedBarChangesNothing) {
    for (const char* name : {"Cci", "Smi", "UltimateOscillator", "Rvi", "MassIndex", "VolumeWeightedMacd"}) {
        // Each name needs its own number of parameters; Cci and Rvi fall through to the single
        // period 5.
        std::vector<double> params = std::string(name) == "Smi"                  ? std::vector<double>{5, 3, 3}
                                     : std::string(name) == "UltimateOscillator" ? std::vector<double>{3, 5, 7}
                                     : std::string(name) == "MassIndex"          ? std::vector<double>{3, 5}
                                     : std::string(name) == "VolumeWeightedMacd" ? std::vector<double>{3, 6, 3}
                                                                                 : std::vector<double>{5};
        std::vector<Candle> bars = wave_bars(60);
        std::vector<Candle> with_bad = bars;
        // The bad bar arrives at index 20, when windows are partly or fully filled, so adding it
        // to a running sum, or dropping an old bar because of it, would change later values.
        with_bad.insert(with_bad.begin() + 20, ohlc(10, 9, 11, 10));  // high below low
        Series a = run_bars(name, params, bars);
        Series b = run_bars(name, params, with_bad);
        // A refused bar must yield no value, not a repeat of the last one. Its empty entry is then
        // erased to line up the two runs.
        EXPECT_FALSE(b[20]) << name;
        b.erase(b.begin() + 20);
        EXPECT_EQ(a, b) << name;
    }
}

// -------------------------------------------------- multi-output oscillators

TEST(MultiOutput, WarmupsAndOutputNames) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::size_t first;
        bool bars;
        std::vector<std::string> outputs;
    };
    // Kst is ready when its slowest leg is, lookback 30 plus average 15 = 45, and the signal of 9
    // adds 8 for 53. Qqe with 14 and 5 has the RSI at 15, its average at 19, the first change at
    // 20, and two averages of length 2 * 14 - 1 = 27 add 26 each: 72. Stc sums 50 + 10 + 10 - 2 =
    // 68, and its empty list means that it offers no named outputs.
    const Case cases[] = {
        {"Stochastic", {14, 3}, 16, true, {"k", "d"}},
        {"KasePermissionStochastic", {10, 3}, 14, true, {"fast", "slow"}},
        {"Kst", {10, 15, 20, 30, 10, 10, 10, 15, 9}, 53, false, {"kst", "signal"}},
        {"Qqe", {14, 5, 4.236}, 72, false, {"rsi_ma", "trailing_line"}},
        {"WaveTrend", {10, 21, 4}, 2 * 10 + 21 + 4 - 3, true, {"wt1", "wt2"}},
        {"ElderRay", {13}, 13, true, {"bull_power", "bear_power"}},
        {"MacdIndicator", {12, 26, 9}, 34, false, {"macd", "signal", "histogram"}},
        {"Stc", {23, 50, 10, 0.5}, 68, false, {}},
    };
    for (const Case& c : cases) {
        expect_first(c.name, c.params, c.first, c.bars);
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        // Exactly as many bars as the expected warm-up are fed, so the names are read on the first
        // step with a value. Indicators that use closes get whole bars here as well.
        for (const Candle& b : wave_bars(c.first)) step(*ind, b);
        std::vector<std::string> names;
        for (const auto& o : ind->outputs()) names.push_back(o.name);
        // The order of the names is checked too, since the tests read outputs by position.
        EXPECT_EQ(names, c.outputs) << c.name;
    }
}

TEST(MultiOutput, StochasticWindow) {
    // Fourteen identical bars: a flat range gives %K 50.
    std::vector<std::vector<double>> outs;
    run_outs("Stochastic", {14, 3}, std::vector<Candle>(16, ohlc(5, 6, 4, 5)), &outs);
    // %K exists from bar 14 and its average over 3 from bar 16, so sixteen bars must give exactly
    // one row.
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0], (std::vector<double>{50.0, 50.0}));
    // The highest high leaves the window: the next highest takes its place.
    std::vector<Candle> bars = {ohlc(5, 9, 4, 5), ohlc(5, 7, 4, 5), ohlc(5, 6, 4, 5), ohlc(5, 6, 4, 5)};
    Series k = run_bars("Stochastic", {3, 1}, bars);
    // A second period of 1 lets the first value come with the third bar. The window of three has
    // highs 9, 7, 6, so %K is 100 / 5 = 20; one bar later the highs are 7, 6, 6 and it is 100 / 3.
    EXPECT_EQ(k[2], (5.0 - 4.0) * 100.0 / (9.0 - 4.0));
    EXPECT_EQ(k[3], (5.0 - 4.0) * 100.0 / (7.0 - 4.0));
}

TEST(MultiOutput, HandComputedValues) {
    // ElderRay: bull minus bear power is the bar's range.
    std::vector<std::vector<double>> outs;
    run_outs("ElderRay", {13}, wave_bars(40), &outs);
    std::vector<Candle> bars = wave_bars(40);
    for (std::size_t i = 0; i < outs.size(); ++i) {
        // Row i belongs to bar i + 12, because an average of 13 gives its first value on the bar
        // with index 12.
        const Candle& b = bars[i + 12];
        // Both powers subtract the same average, from the high and from the low, so it cancels
        // out. Each subtraction is rounded separately, which is why a tolerance is used.
        EXPECT_NEAR(outs[i][0] - outs[i][1], b.high - b.low, 1e-9);
    }
    // Kst of a window whose old close is 0: that rate of change is 0.0.
    EXPECT_EQ(last_of(run_closes("Kst", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 5})), 0.0);
    // WaveTrend over identical bars: no deviation, so the index is 0.
    outs.clear();
    // The warm-up is 2 * 3 + 4 + 2 - 3 = 6 + 3 = 9 bars, so twenty bars reach the recursive steps
    // too. Prices such as 0.1 and 0.3 have no exact double, so a deviation left by rounding would
    // show here.
    run_outs("WaveTrend", {3, 4, 2}, std::vector<Candle>(20, ohlc(0.1, 0.3, 0.1, 0.2)), &outs);
    ASSERT_FALSE(outs.empty());
    EXPECT_EQ(outs.back(), (std::vector<double>{0.0, 0.0}));
    // Qqe: on its first value the trailing line is the long band, below the
    // smoothed RSI.
    outs.clear();
    // With periods 5 and 3 the first row comes at close 25, so sixty closes are enough. The strict
    // comparison below needs a band wider than 0, which the moving RSI of the wave provides.
    run_outs("Qqe", {5, 3, 4.236}, wavy_closes(60), &outs);
    ASSERT_FALSE(outs.empty());
    EXPECT_LT(outs[0][1], outs[0][0]);
    // Stc: a flat MACD window gives 0, not 50; factor 1 gives the raw
    // second stochastic, which stays within [0, 100] up to the rounding of
    // (x - lo) * 100 / (hi - lo).
    EXPECT_EQ(last_of(run_closes("Stc", {2, 4, 3, 0.5}, std::vector<double>(20, 8.0))), 0.0);
    for (auto v : run_closes("Stc", {3, 7, 5, 1.0}, wavy_closes(80)))
        if (v) {
            // The lower bound needs no tolerance, because x - lo cannot be negative when x is
            // itself part of the window. The division can round a value just above 100, so only
            // the upper bound has one.
            EXPECT_GE(*v, 0.0);
            EXPECT_LE(*v, 100.0 + 1e-12);
        }
}

// ----------------------------------------------------------- mended faults

TEST(MendedFaults, FlatWindowsGiveTheFixedValueNotAResidue) {
    // A plain running sum of up moves 0.1, 0.7, 0.2 keeps a residue once they
    // have left; a window of doji bars must still give 50.
    double plain = 0.0;
    for (double x : {0.1, 0.7, 0.2}) plain = x + plain;
    // This replays what a sliding sum does: each step adds 0 for a new bar and removes the oldest
    // move. In exact arithmetic the result would be 0.
    for (double x : {0.1, 0.7, 0.2}) plain = 0.0 + (plain - x);
    // This proves that the chosen moves do leave a residue in a plain sum. If it were 0, the
    // checks below could pass even for an indicator that keeps residues.
    ASSERT_NE(plain, 0.0);
    std::vector<Candle> bars = {ohlc(1.0, 1.2, 0.9, 1.1), ohlc(1.0, 1.8, 0.9, 1.7), ohlc(1.0, 1.3, 0.9, 1.2)};
    // Three doji bars fill the window of 3, so no earlier body move remains in it. A leftover gain
    // r with no losses would read as r / r, that is 100 instead of 50.
    for (int i = 0; i < 3; ++i) bars.push_back(ohlc(1.0, 1.5, 0.5, 1.0));
    EXPECT_EQ(last_of(run_bars("IntradayMomentumIndex", {3}, bars)), 50.0);
    // Tii over deviations that all leave the window: 50, exactly.
    std::vector<double> closes = {1.1, 1.7, 1.2};
    // Forty equal closes push the three uneven ones out of both windows, of length 1 and 3.
    for (int i = 0; i < 40; ++i) closes.push_back(1.0);
    EXPECT_EQ(last_of(run_closes("Tii", {1, 3}, closes)), 50.0);
}

TEST(MendedFaults, UnboundedWindowsGrowWithTheData) {
    // Lookbacks the constructors accept without a maximum are built at once
    // and cost memory only as data arrives.
    struct Case {
        const char* name;
        std::vector<double> params;
    };
    // A period of 2e7 is refused as too long by many constructors in RefusalTexts, but these
    // positions accept it, and for Tii even 1e30. Reserving the full window up front would cost a
    // great deal of memory, or fail.
    const Case cases[] = {
        {"ConnorsRsi", {3, 2, 2e7}}, {"StochRsi", {14, 2e7}}, {"Rmi", {2e7, 2e7}}, {"Tii", {5, 1e30}},
    };
    for (const Case& c : cases) {
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind) << c.name;
        Series got = run_closes(c.name, c.params, wavy_closes(50));
        // Fifty closes are far from enough, so no value may appear.
        EXPECT_EQ(first_value(got), 0u) << c.name;
        // A lower bound is checked rather than an exact count, as the other periods add to it and
        // 1e30 is far beyond what a 64-bit integer can hold.
        EXPECT_GE(ind->warmup_period(), 20000000u) << c.name;
    }
}

// ----------------------------------------- re-derivations from the formulas
//
// Each family's representatives written again from their definitions with
// plain vectors, compared bit for bit over a long wave.

// Compares a run with the reference's values, step by step.
void expect_same_run(const char* name, const Series& got, const Series& want) {
    // The sizes are compared first because the loop indexes want by the length of got. A failed
    // ASSERT leaves only this helper, so the calling test still goes on to its next block.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].has_value(), want[i].has_value()) << name << " at " << i;
        if (got[i]) {
            ASSERT_TRUE(same_bits(*got[i], *want[i])) << name << " at " << i << ": " << *got[i] << " vs " << *want[i];
        }
    }
}

// Wilder RSI: mean-seeded averages, then fma(avg, n - 1, x) * (1 / n).
struct RefRsi {
    explicit RefRsi(int period) : n(period) {}
    int n;
    std::optional<double> prev;
    // count and the two seed sums cover changes, not closes. The first close only sets prev, so
    // the first value comes on push n + 1.
    double sg = -0.0, sl = -0.0, ag = 0, al = 0;
    int count = 0;
    std::optional<double> push(double x) {
        if (!prev) {
            prev = x;
            return std::nullopt;
        }
        double c = x - *prev;
        prev = x;
        // A change feeds one side and gives 0.0 to the other; an unchanged close feeds 0.0 to both
        // and so lets both averages decay.
        double g = c > 0 ? c : 0.0, l = c < 0 ? -c : 0.0;
        if (count < n) {
            sg = g + sg;
            sl = l + sl;
            if (++count < n) return std::nullopt;
            // The seeds are divided by n, but later steps multiply by 1.0 / n. The two can round
            // differently, so they must not be made uniform.
            ag = sg / n;
            al = sl / n;
        } else {
            ag = std::fma(ag, n - 1.0, g) * (1.0 / n);
            al = std::fma(al, n - 1.0, l) * (1.0 / n);
        }
        // If neither side has moved the quotient would be 0 / 0, and 50 is given instead.
        // Multiplying by 100 before the division is part of the bit-exact form.
        return ag + al == 0.0 ? 50.0 : ag * 100.0 / (ag + al);
    }
};

TEST(ReDerivation, RsiFamily) {
    std::vector<double> x = wavy_closes(400);
    {  // StochRsi 6, 5
        RefRsi rsi(6);
        std::vector<double> rs;
        Series want;
        for (double c : x) {
            auto r = rsi.push(c);
            if (r) rs.push_back(*r);
            // Five RSI values are needed, and the first comes on close 7, so StochRsi 6, 5 starts
            // on close 11.
            if (!r || rs.size() < 5) {
                want.push_back(std::nullopt);
                continue;
            }
            // The starting bounds lie far outside the RSI range of 0 to 100, so the first value of
            // the window replaces both.
            double hi = -1e300, lo = 1e300;
            for (std::size_t j = rs.size() - 5; j < rs.size(); ++j) {
                hi = std::max(hi, rs[j]);
                lo = std::min(lo, rs[j]);
            }
            want.push_back(hi - lo == 0.0 ? 50.0 : (*r - lo) * 100.0 / (hi - lo));
        }
        expect_same_run("StochRsi", run_closes("StochRsi", {6, 5}, x), want);
    }
    {  // Rsx 7
        // With period 7 the factor k is 3 / 9, one third, and q is the remaining share of the old
        // value.
        double k = 3.0 / (7 + 2.0), q = 1.0 - k;
        // Slot 0 stays unused so that the stages can be numbered from 1 to 6. m filters the signed
        // changes and a their sizes.
        double m[7] = {}, a[7] = {};
        // Each stage reads the value that the stage before it has just been given in the same
        // call, so the six lines cannot be reordered. Stages 3 and 5 take 1.5 times one stage
        // minus 0.5 times the next.
        auto chain = [&](double* s, double v) {
            s[1] = s[1] * q + v * k;
            s[2] = s[2] * q + s[1] * k;
            s[3] = s[3] * q + (1.5 * s[1] - 0.5 * s[2]) * k;
            s[4] = s[4] * q + s[3] * k;
            s[5] = s[5] * q + (1.5 * s[3] - 0.5 * s[4]) * k;
            s[6] = s[6] * q + s[5] * k;
        };
        Series want{std::nullopt};
        for (std::size_t i = 1; i < x.size(); ++i) {
            double mom = x[i] - x[i - 1];
            chain(m, mom);
            chain(a, std::fabs(mom));
            double den = 1.5 * a[5] - 0.5 * a[6];
            // A non-positive denominator, as on an unmoved price, gives 50. Otherwise the ratio of
            // filtered change to filtered size, about -1 to 1, is mapped to 0 to 100.
            double v = den <= 0 ? 50.0 : ((1.5 * m[5] - 0.5 * m[6]) / den + 1.0) * 50.0;
            // The 1.5 and -0.5 weights can push the ratio past its ends, so the result is clamped.
            v = std::min(100.0, std::max(0.0, v));
            // The filters run from the first change on, but values are held back until i = 7, the
            // eighth close.
            want.push_back(i >= 7 ? std::optional<double>(v) : std::nullopt);
        }
        expect_same_run("Rsx", run_closes("Rsx", {7}, x), want);
    }
    {  // AdaptiveRsi 6
        const int n = 6;
        Series want{std::nullopt};
        std::optional<double> ag, al;
        double sg = 0, sl = 0, abs_sum = 0;
        for (std::size_t i = 1; i < x.size(); ++i) {
            double c = x[i] - x[i - 1];
            double g = std::max(c, 0.0), l = std::max(-c, 0.0);
            // From i = 7 on, the oldest of the six sizes is removed before the new one is added.
            // At i = 7 that is x[1] - x[0], the first change. Swapping the two steps could alter
            // the last bits of the sum.
            if (i > static_cast<std::size_t>(n)) abs_sum -= std::fabs(x[i - n] - x[i - n - 1]);
            abs_sum += std::fabs(c);
            if (ag) {
                double oldest = x[i >= static_cast<std::size_t>(n) ? i - n : 0];
                // This is the square of 0.06451612903225806, the result of the formula below for
                // er = 0. It serves windows in which nothing moved, where er would be 0 / 0.
                double sc = 0.004162330905306971;
                if (abs_sum != 0.0) {
                    // er is the net move over the window divided by the path walked: closes that
                    // rise 1 and fall 1 in turn give 0, a straight climb gives 1. The clamp
                    // catches a running sum that rounding has left slightly too small.
                    double er = std::min(1.0, std::max(0.0, std::fabs(x[i] - oldest) / abs_sum));
                    // t runs from about 0.0645 at er = 0 to about 0.6667 at er = 1. Squared, that
                    // moves the averages by 0.4 percent or by 44 percent of the gap.
                    double t = er * 0.6021505376344085 + 0.06451612903225806;
                    sc = t * t;
                }
                *ag += (g - *ag) * sc;
                *al += (l - *al) * sc;
            } else {
                sg += g;
                sl += l;
                // The first six changes only build the seed sums; the sixth sets both averages and
                // falls through to give a value, so later steps take the branch above.
                if (static_cast<int>(i) < n) {
                    want.push_back(std::nullopt);
                    continue;
                }
                ag = sg / n;
                al = sl / n;
            }
            // The share is divided first and then multiplied by 100, the reverse of the order in
            // RefRsi, and the bit comparison depends on it.
            want.push_back(*ag + *al == 0 ? 50.0 : (*ag / (*ag + *al)) * 100.0);
        }
        expect_same_run("AdaptiveRsi", run_closes("AdaptiveRsi", {n}, x), want);
    }
}

TEST(ReDerivation, MomentumAndMovingAverageOscillators) {
    std::vector<double> x = wavy_closes(400);
    {  // Tsi 7, 4
        RefEma m1 = ref_ema(7), m2 = ref_ema(4), a1 = ref_ema(7), a2 = ref_ema(4);
        Series want{std::nullopt};
        for (std::size_t i = 1; i < x.size(); ++i) {
            double m = x[i] - x[i - 1];
            std::optional<double> num, den;
            // The second average sees only real outputs of the first, so 7 changes and then 3 more
            // are needed: the first value is on close 11.
            if (auto v = m1.push(m))
                if (auto w = m2.push(*v)) num = *w * 100.0;
            if (auto v = a1.push(std::fabs(m))) den = a2.push(*v);
            // The numerator already carries the factor 100. A denominator of 0 means no movement
            // at all and gives 0.0.
            want.push_back(num && den ? std::optional<double>(*den == 0 ? 0.0 : *num / *den) : std::nullopt);
        }
        expect_same_run("Tsi", run_closes("Tsi", {7, 4}, x), want);
    }
    {  // Dpo 9: running sum of the newest 9, re-summed every 9 from -0.0
        // For 9 the shift is 5 and cap is max(6, 9) = 9. For very short periods the shifted close
        // reaches further back than the mean, and n / 2 + 2 decides instead.
        const std::size_t n = 9, cap = std::max(n / 2 + 2, n), shift = n / 2 + 1;
        double sum = 0.0;
        std::size_t since = 0;
        Series want;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The new close is added before the old one is removed, the opposite of the Cci block
            // below. Both orders are deliberate parts of the bit-exact result.
            sum += x[i];
            if (i >= n) sum -= x[i - n];
            // Every ninth close the sum is rebuilt from the window itself, which throws away the
            // rounding error gathered by adding and subtracting. i + 1 - n cannot wrap here, since
            // at least n closes have been seen.
            if (++since == n) {
                double s = -0.0;
                for (std::size_t j = i + 1 - n; j <= i; ++j) s += x[j];
                sum = s;
                since = 0;
            }
            want.push_back(i + 1 >= cap ? std::optional<double>(x[i - shift] - sum / n) : std::nullopt);
        }
        expect_same_run("Dpo", run_closes("Dpo", {9}, x), want);
    }
    {  // Stc 3, 7, 5, 0.5
        RefEma fast = ref_ema(3), slow = ref_ema(7);
        std::vector<double> macds, pfs;
        std::optional<double> pf, last;
        Series want;
        // The helper reads the last 5 entries, so w must hold that many; both callers check the
        // size first. A window without range gives 0.0, not 50.
        auto stoch = [](double v, const std::vector<double>& w) {
            double lo = *std::min_element(w.end() - 5, w.end()), hi = *std::max_element(w.end() - 5, w.end());
            return lo < hi ? (v - lo) * 100.0 / (hi - lo) : 0.0;
        };
        for (double c : x) {
            auto f = fast.push(c);
            auto s = slow.push(c);
            if (!f || !s) {
                want.push_back(std::nullopt);
                continue;
            }
            macds.push_back(*f - *s);
            if (macds.size() < 5) {
                want.push_back(std::nullopt);
                continue;
            }
            double st1 = stoch(macds.back(), macds);
            // The first stochastic value is taken as it is, and later ones close half of the gap:
            // from 40, a new value of 60 gives 50.
            pf = pf ? *pf + 0.5 * (st1 - *pf) : st1;
            pfs.push_back(*pf);
            // The second stochastic needs five smoothed values of its own, so the first result is
            // on close 7 + 4 + 4 = 15.
            if (pfs.size() < 5) {
                want.push_back(std::nullopt);
                continue;
            }
            double st2 = stoch(*pf, pfs);
            last = last ? *last + 0.5 * (st2 - *last) : st2;
            want.push_back(last);
        }
        expect_same_run("Stc", run_closes("Stc", {3, 7, 5, 0.5}, x), want);
    }
}

TEST(ReDerivation, WholeBarOscillators) {
    std::vector<Candle> bars = wave_bars(400);
    {  // Cci 7: running sum re-summed every 7 bars from -0.0
        const std::size_t n = 7;
        std::vector<double> tp;
        double sum = 0.0;
        std::size_t since = 0;
        Series want;
        for (const Candle& b : bars) {
            // The leaving price is found before the new one is pushed, while it still sits exactly
            // n places from the end.
            if (tp.size() >= n) sum -= tp[tp.size() - n];
            tp.push_back(((b.high + b.low) + b.close) / 3.0);
            sum += tp.back();
            // The rebuild falls on bars 7, 14, 21 and so on, and starts from -0.0 like the other
            // seed sums.
            if (++since == n) {
                double s = -0.0;
                for (std::size_t j = tp.size() - std::min(n, tp.size()); j < tp.size(); ++j) s += tp[j];
                sum = s;
                since = 0;
            }
            if (tp.size() < n) {
                want.push_back(std::nullopt);
                continue;
            }
            double mean = sum / n, dev = -0.0;
            for (std::size_t j = tp.size() - n; j < tp.size(); ++j) dev += std::fabs(tp[j] - mean);
            double md = dev / n;
            // With equal typical prices the mean deviation is 0 and the result is 0.0 instead of 0
            // / 0. The factor 0.015 is multiplied into md before the division, which fixes the
            // rounding.
            want.push_back(md == 0.0 ? 0.0 : (tp.back() - mean) / (md * 0.015));
        }
        expect_same_run("Cci", run_bars("Cci", {7}, bars), want);
    }
    {  // UltimateOscillator 3, 9, 5 (weights in parameter order)
        const std::size_t per[3] = {3, 9, 5};
        std::vector<double> bp, tr;
        double sb[3] = {}, st[3] = {};
        Series want{std::nullopt};
        for (std::size_t i = 1; i < bars.size(); ++i) {
            double pc = bars[i - 1].close;
            // The range is widened to include the previous close, so a gap between bars counts.
            // With a close of 5 before it, a bar from 4 to 6 that closes at 6 has pressure 2 and
            // range 2.
            double lo = std::min(bars[i].low, pc), hi = std::max(bars[i].high, pc);
            bp.push_back(bars[i].close - lo);
            tr.push_back(hi - lo);
            for (int k = 0; k < 3; ++k) {
                sb[k] = sb[k] + bp.back();
                st[k] = st[k] + tr.back();
                // The new value is already in the vector, so more than per[k] entries means one
                // has left: with a period of 3 and 4 entries, that is index 0.
                if (bp.size() > per[k]) {
                    sb[k] = sb[k] - bp[bp.size() - 1 - per[k]];
                    st[k] = st[k] - tr[tr.size() - 1 - per[k]];
                }
            }
            // The longest period, 9, decides when values start. It counts pairs of bars, so the
            // first value is on bar 10.
            if (bp.size() < 9) {
                want.push_back(std::nullopt);
                continue;
            }
            // This may divide by 0, but then st[1] is 0 and t2 takes its fixed value, so the
            // quotient is never used.
            double r2 = sb[1] / st[1];
            // The replacements 2.0, 1.0 and 0.5 are half of the weights 4, 2 and 1, as if the
            // missing ratio were 0.5. All three together give 50.
            double t1 = st[0] == 0 ? 2.0 : 4.0 * (sb[0] / st[0]);
            double t2 = st[1] == 0 ? 1.0 : r2 + r2;
            double t3 = st[2] == 0 ? 0.5 : sb[2] / st[2];
            want.push_back(((t1 + t2) + t3) * 100.0 / 7.0);
        }
        expect_same_run("UltimateOscillator", run_bars("UltimateOscillator", {3, 9, 5}, bars), want);
    }
    {  // Rvi 6 and MassIndex 4, 6: running sums moved by the leaving values
        std::vector<double> num, den, ratios;
        double ns = 0, ds = 0, rs = 0;
        std::optional<double> last;
        Series want_rvi, want_mass;
        RefEma e1 = ref_ema(4), e2 = ref_ema(4);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (i >= 3) {
                // The four bars are weighted 1, 2, 2, 1 from oldest to newest and divided by 6.
                // The doubling by addition and the nesting of the brackets fix the rounding, so
                // they must stay as written.
                auto sm = [&](auto f) {
                    return (f(bars[i - 3]) + ((f(bars[i - 2]) + f(bars[i - 2])) + ((f(bars[i - 1]) + f(bars[i - 1])) + f(bars[i])))) / 6.0;
                };
                num.push_back(sm([](const Candle& b) { return b.close - b.open; }));
                den.push_back(sm([](const Candle& b) { return b.high - b.low; }));
                // The size is tested after the push, so the value that leaves the window of 6 sits
                // 7 places from the end. It is subtracted before the new one is added.
                if (num.size() > 6) {
                    ns -= num[num.size() - 7];
                    ds -= den[den.size() - 7];
                }
                ns += num.back();
                ds += den.back();
                // last changes only when the range sum is positive. Otherwise the previous
                // quotient stays and is pushed again, which is how a value is held.
                if (num.size() >= 6 && ds > 0) last = ns / ds;
            }
            want_rvi.push_back(num.size() >= 6 ? last : std::nullopt);
            std::optional<double> mass;
            if (auto a = e1.push(bars[i].high - bars[i].low))
                if (auto b = e2.push(*a)) {
                    // Two averages that are both 0 would give 0 / 0; the ratio counts as 1 then,
                    // the same as for a range that does not change.
                    ratios.push_back(*b == 0.0 ? 1.0 : *a / *b);
                    if (ratios.size() > 6) rs -= ratios[ratios.size() - 7];
                    rs += ratios.back();
                    // The ratio starts on bar 4 + 4 - 1 = 7 and six are summed, so the first mass
                    // value is on bar 12.
                    if (ratios.size() >= 6) mass = rs;
                }
            want_mass.push_back(mass);
        }
        expect_same_run("Rvi", run_bars("Rvi", {6}, bars), want_rvi);
        expect_same_run("MassIndex", run_bars("MassIndex", {4, 6}, bars), want_mass);
    }
}

TEST(ReDerivation, Stochastics) {
    std::vector<Candle> bars = wave_bars(400);
    {  // Stochastic 6, 3: scans of the window
        std::vector<double> ks;
        Series want;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (i + 1 < 6) {
                want.push_back(std::nullopt);
                continue;
            }
            double hh = -1e300, ll = 1e300;
            for (std::size_t j = i + 1 - 6; j <= i; ++j) {
                hh = std::max(hh, bars[j].high);
                ll = std::min(ll, bars[j].low);
            }
            double k = hh - ll == 0.0 ? 50.0 : (bars[i].close - ll) * 100.0 / (hh - ll);
            ks.push_back(k);
            // The compared value is the raw %K, but it is held back until three exist, when the
            // average %D is ready too. With 6 and 3 that is bar 8.
            want.push_back(ks.size() >= 3 ? std::optional<double>(k) : std::nullopt);
        }
        expect_same_run("Stochastic", run_bars("Stochastic", {6, 3}, bars), want);
    }
    {  // Qqe 4, 3, 4.236
        std::vector<double> x = wavy_closes(400);
        RefRsi rsi(4);
        // The two range averages have length 2 * 4 - 1 = 7, derived from the RSI period and not
        // from the smoothing period 3.
        RefEma ma = ref_ema(3), mv = ref_ema(7), sm = ref_ema(7);
        std::optional<double> prev;
        bool set = false;
        double lb = 0, sb = 0;
        int trend = 1;
        std::vector<std::vector<double>> want_outs;
        for (double c : x) {
            auto r = rsi.push(c);
            if (!r) continue;
            auto m = ma.push(*r);
            if (!m) continue;
            // The first smoothed RSI has nothing to be compared with, so it only sets prev.
            if (!prev) {
                prev = m;
                continue;
            }
            double p = *prev;
            prev = m;
            auto a = mv.push(std::fabs(*m - p));
            if (!a) continue;
            auto b = sm.push(*a);
            if (!b) continue;
            double band = *b * 4.236, lower = *m - band, upper = *m + band, line;
            // On the first complete step there are no earlier bands to follow, so both are set
            // from this step and the line starts on the long side.
            if (!set) {
                lb = lower;
                sb = upper;
                set = true;
                line = lb;
            } else {
                // The old bands are copied because both are overwritten next, while the crossing
                // tests must still use the levels that were valid before this step.
                double l = lb, s = sb;
                // While the smoothed RSI was and is above the long band, the band may only rise;
                // otherwise it restarts from the new lower level. The short band mirrors this and
                // may only fall.
                lb = *m > l && p > l ? std::max(l, lower) : lower;
                sb = *m < s && p < s ? std::min(s, upper) : upper;
                // The trend turns up on a crossing of the old short band and down on a crossing of
                // the old long band. Without a crossing it keeps its direction, and the line stays
                // on that side.
                if (p <= s && *m > s) trend = 1;
                else if (p >= l && *m < l) trend = -1;
                line = trend == 1 ? lb : sb;
            }
            want_outs.push_back({*m, line});
        }
        std::vector<std::vector<double>> outs;
        run_outs("Qqe", {4, 3, 4.236}, x, &outs);
        // Both sides hold rows for producing steps only, so the comparison also checks their
        // number. The first row belongs to close 20 with these periods.
        EXPECT_EQ(outs, want_outs);
    }
}

// ------------------------------------------------------------ constructors

TEST(OscillatorConstructors, RefusalTexts) {
    // The value 1e-17 is positive but far below 1, and the expected text treats it as a period of
    // zero.
    const std::string zero = "period must be greater than zero";
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string want;
    };
    // Many rows break two rules at once to pin down which check speaks first. Apo 2e7, 2e7 reports
    // the order of the periods, ElderImpulse 2e7, 26, 12, 9 the maximum, and Qqe 2e7, 5, 0.0 the
    // factor. PpoHistogram 6, 5 with a signal of 1e-17 reports the zero. Reordering checks in a
    // constructor changes these texts.
    const Case cases[] = {
        {"Roc", {16777217}, max},
        {"Apo", {5, 5}, "invalid period: APO fast period must be strictly less than slow"},
        {"Apo", {2e7, 2e7}, "invalid period: APO fast period must be strictly less than slow"},
        {"Ppo", {6, 5}, "invalid period: PPO fast period must be < slow period"},
        {"PpoHistogram", {6, 5, 1e-17}, zero},
        {"PpoHistogram", {6, 5, 2e7}, max},
        {"MacdIndicator", {26, 12, 9}, "invalid period: fast period must be strictly less than slow period"},
        {"MacdIndicator", {12, 26, 2e7}, max},
        {"MacdHistogram", {12, 12, 9}, "invalid period: fast period must be strictly less than slow period"},
        {"ZeroLagMacd", {26, 12, 9}, "invalid period: ZeroLagMACD fast period must be strictly less than slow"},
        {"VolumeWeightedMacd", {2, 1, 9}, "invalid period: fast period must be strictly less than slow period"},
        {"VolumeWeightedMacd", {2, 3, 2e7}, max},
        {"MacdFix", {2e7}, max},
        {"ElderImpulse", {2e7, 26, 12, 9}, max},
        {"ElderImpulse", {13, 26, 12, 9}, "invalid period: fast period must be strictly less than slow period"},
        {"DerivativeOscillator", {2e7, 5, 3, 1e-17}, zero},
        {"DerivativeOscillator", {2e7, 5, 3, 9}, max},
        {"Cmo", {1e-17}, zero},
        {"FisherRsi", {2e7}, max},
        {"StochRsi", {2e7, 1e-17}, zero},
        {"ConnorsRsi", {3, 1e-17, 5}, zero},
        {"ConnorsRsi", {3, 2e7, 5}, max},
        {"LaguerreRsi", {1.5}, "invalid period: LaguerreRSI gamma must be a finite value in [0, 1]"},
        {"LaguerreRsi", {-0.1}, "invalid period: LaguerreRSI gamma must be a finite value in [0, 1]"},
        {"Rmi", {3, 1e-17}, zero},
        {"Rsx", {2e7}, max},
        {"DynamicMomentumIndex", {2e7}, max},
        {"AdaptiveRsi", {2e7}, max},
        {"Pmo", {1, 5}, "invalid period: PMO smoothing periods must be >= 2"},
        {"Pmo", {1e-17, 1}, zero},
        {"Trix", {2e7}, max},
        {"Tsi", {1e-17, 2e7}, zero},
        {"Tsi", {25, 2e7}, max},
        {"WavePm", {2e7, 1e-17}, max},
        {"Tii", {2e7, 5}, max},
        {"Coppock", {14, 11, 2e7}, max},
        {"Dpo", {2e7}, max},
        {"AdaptiveCci", {1}, "invalid period: adaptive CCI needs period >= 2"},
        {"AdaptiveCci", {2e7}, max},
        {"WilliamsR", {2e7}, max},
        {"Smi", {1e30, 2e7, 3}, max},
        {"Smi", {1e30, 3, 1e-17}, zero},
        {"UltimateOscillator", {7, 1e-17, 28}, zero},
        {"UltimateOscillator", {7, 14, 1e30}, max},
        {"AwesomeOscillator", {34, 5}, "invalid period: AO fast period must be strictly less than slow"},
        {"AwesomeOscillator", {5, 2e7}, max},
        {"AwesomeOscillatorHistogram", {34, 5, 3},
         "invalid period: AwesomeOscillatorHistogram fast must be strictly less than slow"},
        {"AwesomeOscillatorHistogram", {5, 34, 1e30}, max},
        {"AcceleratorOscillator", {34, 5, 5}, "invalid period: AO fast period must be strictly less than slow"},
        {"AcceleratorOscillator", {5, 34, 2e7}, max},
        {"ProjectionOscillator", {1}, "invalid period: projection bands need period >= 2"},
        {"ProjectionOscillator", {2e7}, max},
        {"MassIndex", {2e7, 1e30}, max},
        {"Rvi", {1e-17}, zero},
        {"StochasticCci", {2e7}, max},
        {"Qstick", {2e7}, max},
        {"HeikinAshiOscillator", {2e7}, max},
        {"Pgo", {2e7}, max},
        {"IntradayMomentumIndex", {2e7}, max},
        {"Cci", {2e7}, max},
        {"Stochastic", {2e7, 2e7}, max},
        {"Stochastic", {1e-17, 3}, zero},
        {"KasePermissionStochastic", {2e7, 1e-17}, max},
        {"KasePermissionStochastic", {10, 1e-17}, zero},
        {"Kst", {10, 15, 20, 30, 10, 10, 2e7, 15, 9}, max},
        {"Kst", {10, 15, 20, 30, 10, 10, 2e7, 15, 1e-17}, zero},
        {"Qqe", {2e7, 5, 0.0}, "invalid period: QQE factor must be a finite positive value"},
        {"Qqe", {2e7, 5, -1.0}, "invalid period: QQE factor must be a finite positive value"},
        {"Qqe", {9e6, 5, 4.0}, max},
        {"Qqe", {14, 2e7, 4.0}, max},
        {"WaveTrend", {10, 2e7, 4}, max},
        {"WaveTrend", {16777217, 21, 1e-300}, zero},
        {"ElderRay", {2e7}, max},
        {"Stc", {50, 23, 10, 7.0}, "invalid period: STC fast period must be strictly less than slow"},
        {"Stc", {23, 50, 10, 0.0}, "invalid period: STC factor must be a finite value in (0, 1]"},
        {"Stc", {23, 50, 10, -0.0}, "invalid period: STC factor must be a finite value in (0, 1]"},
        {"Stc", {23, 50, 10, 1.5}, "invalid period: STC factor must be a finite value in (0, 1]"},
        {"Stc", {23, 2e7, 10, 0.5}, max},
    };
    // The whole message is compared: a fixed prefix, the indicator name, a colon and the reason.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.name, c.params), std::string("invalid parameters for indicator ") + c.name + ": " + c.want)
            << c.name;
    // The alias reports the full type name.
    for (std::vector<double> ok : {std::vector<double>{0.0}, {-0.0}, {1.0}}) EXPECT_EQ(refusal("LaguerreRsi", ok), "");
    // An empty text means that the parameters were accepted. These rows mark how far each limit
    // reaches; Pmo takes 2e7 as its first period, though many others refuse it.
    EXPECT_EQ(refusal("Pmo", {2e7, 2}), "");
    EXPECT_EQ(refusal("AdaptiveCci", {2}), "");
    // The third period may be 2e7, while the table above refuses 1e30 in the same place, so a
    // limit exists but lies higher.
    EXPECT_EQ(refusal("UltimateOscillator", {7, 14, 2e7}), "");
    // Only the second period of Stochastic is held to the maximum; the same 2e7 in second place is
    // refused above.
    EXPECT_EQ(refusal("Stochastic", {2e7, 3}), "");
    // The third period may even be 1e30, and a factor of exactly 1 is allowed, since the range is
    // open at 0 but closed at 1.
    EXPECT_EQ(refusal("Stc", {23, 50, 1e30, 1.0}), "");
    // Qqe derives averages of length 2 * n - 1, so 8388608 gives 16777215 and passes, whereas 9e6
    // gives 17999999 and is refused.
    EXPECT_EQ(refusal("Qqe", {8388608, 5, 4.0}), "");
    EXPECT_EQ(refusal("Macd", {9, 9, 9}), "invalid parameters for indicator MacdIndicator: invalid period: fast period "
                                          "must be strictly less than slow period");
}

namespace rsi_values {

using namespace zorvik::testing;

TEST(Oscillators, RsiValues) {
    const std::optional<double> none;
    // The changes are +1, -2 and 0. With period 1 each average is just the newest change, so the
    // values are 100, 0 and, with no movement on either side, 50.
    expect_values(feed_closes("Rsi", {1}, {5, 6, 4, 4}), {none, 100.0, 0.0, 50.0}, "Rsi 1");
    // Period 2: changes +1, -0.5 seed averages 0.5 and 0.25; then +1 gives
    // fma(0.5, 1, 1) * 0.5 = 0.75 and fma(0.25, 1, 0) * 0.5 = 0.125.
    expect_values(feed_closes("Rsi", {2}, {1, 2, 1.5, 2.5}),
                  {none, none, (0.5 * 100.0) / 0.75, (0.75 * 100.0) / 0.875}, "Rsi 2");
    auto flat = feed_closes("Rsi", {3}, std::vector<double>(8, 7.0));
    // Three changes are needed for the seed, so values start at index 3, and a flat series must
    // give exactly 50 from the first one on.
    for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(flat[i], 50.0);
    auto falling = feed_closes("Rsi", {3}, {9, 8, 7, 6, 5});
    EXPECT_EQ(falling[4], 0.0);
}

}  // namespace rsi_values

namespace constant_close {

using namespace zorvik::testing;

// At 1.301400000000001 one step of an exponential average with period 5 or
// 9 from the value itself lands one unit in the last place away: the
// averages of these types must hold a constant close exactly, so that their
// lines are exactly 0.0.
TEST(Oscillators, ConstantCloseKeepsTheAveragesExact) {
    const double c = 1.301400000000001;
    const struct {
        const char* name;
        std::vector<double> params;
    } cases[] = {
        {"Apo", {5, 9}}, {"Ppo", {5, 9}}, {"PpoHistogram", {5, 9, 5}}, {"MacdIndicator", {5, 9, 5}},
        {"MacdHistogram", {5, 9, 5}}, {"ZeroLagMacd", {5, 9, 5}}, {"Trix", {5}}, {"Stc", {5, 9, 3, 0.5}},
    };
    for (const auto& k : cases) {
        // Eighty closes leave many recursive steps after the warm-ups, so a drift that builds up
        // slowly would also be seen.
        auto out = feed_closes(k.name, k.params, std::vector<double>(80, c));
        // The last step must have a value, as the loop below skips empty entries and would pass
        // without checking anything.
        ASSERT_TRUE(out.back().has_value()) << k.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i]) {
                // Exact equality is meant here: a tolerance would hide the one-unit error that
                // this test looks for.
                EXPECT_EQ(*out[i], 0.0) << k.name << " at " << i;
            }
    }
}

}  // namespace constant_close

}  // namespace
}  // namespace zorvik
