// Moving averages, directional movement, RSI, true range, ATR and the
// Bollinger family, plus the bar checks they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/candle.h"
#include "indicators/type_helpers.h"
#include "zorvik/factory.h"
#include "zorvik/math/fused.h"

namespace zorvik {
namespace {

using namespace zorvik::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();



std::vector<std::optional<double>> run(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    std::vector<std::optional<double>> out;
    for (const auto& b : bars) out.push_back(step(ind, b));
    return out;
}


struct TypeCase {
    const char* name;
    std::vector<double> params;
};

const std::vector<TypeCase>& all_types() {
    static const std::vector<TypeCase> cases = {
        {"Sma", {1}},       {"Sma", {5}},          {"Ema", {1}},          {"Ema", {4}},
        {"Dema", {1}},      {"Dema", {3}},         {"Tema", {1}},         {"Tema", {3}},
        {"T3", {1, 0.7}},   {"T3", {3, 0.7}},      {"GeneralizedDema", {3, 0.5}},
        {"Ehma", {1}},      {"Ehma", {9}},         {"Ehma", {10}},        {"Zlema", {1}},
        {"Zlema", {5}},     {"Zlema", {6}},        {"PlusDm", {1}},       {"PlusDm", {4}},
        {"MinusDm", {4}},   {"PlusDi", {4}},       {"MinusDi", {4}},      {"Dx", {4}},
        {"Adx", {1}},       {"Adx", {4}},          {"Adxr", {1}},         {"Adxr", {4}},
        {"Rsi", {1}},       {"Rsi", {6}},          {"TrueRange", {}},     {"Atr", {1}},
        {"Atr", {6}},       {"BollingerBands", {1, 2}}, {"BollingerBands", {5, 2}},
        {"DoubleBollinger", {5, 1, 2}}, {"PercentB", {5, 2}}, {"BollingerBandwidth", {5, 2}},
    };
    return cases;
}

TEST(IndicatorsCore, FirstValueComesAtWarmup) {
    const auto bars = walk(80);
    for (const auto& c : all_types()) {
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        auto out = run(*ind, bars);
        std::size_t first = 0;
        while (first < out.size() && !out[first]) ++first;
        ASSERT_LT(first, out.size()) << c.name;
        EXPECT_EQ(first + 1, ind->warmup_period()) << c.name << " " << c.params[0];
        for (std::size_t i = first; i < out.size(); ++i) EXPECT_TRUE(out[i].has_value()) << c.name << " at " << i;
    }
}

// A refused input (non-finite close, invalid bar) yields nothing and leaves
// values and named outputs exactly as if it had never come.
TEST(IndicatorsCore, RefusedInputChangesNothing) {
    const auto bars = walk(60);
    std::vector<Candle> bad = {close_bar(kNaN), close_bar(kInf), close_bar(-kInf)};
    Candle inverted = bars[10];
    std::swap(inverted.high, inverted.low);
    Candle nan_volume = bars[10];
    nan_volume.volume = kNaN;
    for (const auto& c : all_types()) {
        auto ref = make(c.name, c.params);
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ref && ind);
        const std::string name = c.name;
        const bool whole_bar = name == "PlusDm" || name == "MinusDm" || name == "PlusDi" || name == "MinusDi" ||
                               name == "Dx" || name == "Adx" || name == "Adxr" || name == "TrueRange" || name == "Atr";
        std::vector<Candle> refused = bad;
        if (whole_bar) {
            refused.push_back(inverted);
            refused.push_back(nan_volume);
        }
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (i == 0 || i == 3 || i == 17 || i == 40) {
                auto before = ind->outputs();
                std::vector<OutputPair> saved(before.begin(), before.end());
                for (const auto& b : refused) {
                    EXPECT_FALSE(step(*ind, b).has_value()) << c.name;
                    auto after = ind->outputs();
                    ASSERT_EQ(after.size(), saved.size()) << c.name;
                    for (std::size_t k = 0; k < saved.size(); ++k) {
                        EXPECT_STREQ(after[k].name, saved[k].name);
                        EXPECT_TRUE(same_bits(after[k].value, saved[k].value));
                    }
                }
            }
            auto want = step(*ref, bars[i]);
            auto got = step(*ind, bars[i]);
            ASSERT_EQ(want.has_value(), got.has_value()) << c.name << " at " << i;
            if (want) {
                EXPECT_TRUE(same_bits(*want, *got)) << c.name << " at " << i;
            }
        }
    }
}













// Windows of the largest period cost nothing until data arrives: many of
// them fit in memory at once.
TEST(IndicatorsCore, LargestPeriodsAllocateWithData) {
    std::vector<IndicatorPtr> held;
    for (int i = 0; i < 64; ++i) {
        for (const char* name : {"Sma", "Zlema", "Adxr"}) held.push_back(make(name, {16777216}));
        held.push_back(make("BollingerBands", {16777216, 2}));
        held.push_back(make("DoubleBollinger", {16777216, 1, 2}));
    }
    const auto bars = walk(20);
    for (auto& ind : held) {
        ASSERT_TRUE(ind);
        for (const auto& b : bars) EXPECT_FALSE(step(*ind, b).has_value());
    }
}

TEST(IndicatorsCore, BarChecksInOrder) {
    struct Case {
        Candle c;
        const char* message;  // nullptr: valid
    };
    const std::vector<Case> cases = {
        {{0, 5, 5, 5, 5, 0.0}, nullptr},
        {{0, 5, 5, 5, 5, -0.0}, nullptr},
        {{0, 5, 5, 5, 5, -1e-300}, "volume must be non-negative"},
        {{0, 5, 5, 5, 5, kNaN}, "volume must be finite"},
        {{0, 5, kInf, 5, 5, kNaN}, "open, high, low, close must all be finite"},
        {{0, 12, 10, 11, 10, 1}, "high must be >= low"},
        {{0, 9.5, 10, 9, 10.5, 1}, "high must be >= open and >= close"},
        {{0, 9.5, 10, 9, 8.5, 1}, "low must be <= open and <= close"},
    };
    for (const auto& c : cases) {
        auto r = CheckedCandle::from_candle(c.c);
        if (!c.message) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().text(), std::string("invalid candle: ") + c.message);
    }
    EXPECT_EQ(overflow_safe_midpoint(1.7e308, 1.7e308), 1.7e308);
    EXPECT_EQ(overflow_safe_midpoint(1.0, 2.0), 1.5);
}

// The step's check of a bar, taken without a branch, passes exactly the bars
// that pass every check in order: a bar of prices 1 to 4 and a volume with
// each field in turn set to every value of a list that holds NaN, both
// infinities, the largest doubles, signed zeros and values on either side
// of each other price, and every bar of the cases above.
TEST(IndicatorsCore, BarCheckWithoutBranchesAgrees) {
    const double big = std::numeric_limits<double>::max();
    const double values[] = {kNaN, kInf, -kInf, big, -big, 0.0, -0.0, -1e-300, 1.0, 2.0, 2.5, 3.0, 4.0, 5.0};
    const Candle base{0, 2.0, 4.0, 1.0, 3.0, 10.0};
    double Candle::*fields[] = {&Candle::open, &Candle::high, &Candle::low, &Candle::close, &Candle::volume};
    std::vector<Candle> bars;
    for (auto f : fields)
        for (double v : values) {
            Candle c = base;
            c.*f = v;
            bars.push_back(c);
            // The same value in two fields at once: a flat bar, or high and
            // low both at an edge.
            for (auto g : fields) {
                Candle d = c;
                d.*g = v;
                bars.push_back(d);
            }
        }
    bars.push_back(Candle{0, big, big, -big, -big, big});
    bars.push_back(Candle{0, -big, big, -big, big, 0.0});
    for (const Candle& c : bars) {
        const bool want = CheckedCandle::check(c) == nullptr;
        EXPECT_EQ(CheckedCandle::passes(c), want)
            << c.open << " " << c.high << " " << c.low << " " << c.close << " " << c.volume;
        EXPECT_EQ(CheckedCandle::validate(c).has_value(), want);
    }
}

// The FMA copy of a fused type's update is taken on every CPU whose FMA unit
// the OS has enabled: the CPU's own answer agrees with gcc's runtime, which
// reads the same bits (a runtime of another compiler once answered no on an
// FMA machine).
TEST(IndicatorsCore, FmaDetectionAgreesWithTheCompilerRuntime) {
#if ZV_FMA_DISPATCH && defined(__GNUC__) && !defined(__clang__)
    __builtin_cpu_init();
    EXPECT_EQ(cpu_has_fma(), __builtin_cpu_supports("fma") != 0);
#else
    GTEST_SKIP() << "no FMA dispatch here, or no gcc runtime to compare with";
#endif
}

}  // namespace
}  // namespace zorvik
