// Drawdown measures and return-distribution ratios on the worked windows of
// their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::expect_last_values;
using testing::last_of;
using testing::LastValue;
using testing::refusal;
using testing::run_closes;
using testing::Series;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Risk, WorkedWindows) {
    const LastValue cases[] = {
        {"MaxDrawdown", {4}, {100, 80, 120, 90}, 0.25},
        {"AverageDrawdown", {4}, {100, 80, 100, 90}, 0.15},
        {"PainIndex", {2}, {100, 50}, 0.25},
        {"MartinRatio", {3}, {0.01, 0.02, 0.03}, 0.0},
        {"BurkeRatio", {3}, {0.01, 0.02, 0.03}, 0.0},
        {"SterlingRatio", {3}, {0.01, 0.02, 0.03}, 0.0},
        {"CalmarRatio", {3}, {0.01, 0.02, 0.03}, 0.0},
        {"CalmarRatio", {2}, {0.1, -0.1}, 0.0},
        {"SharpeRatio", {2, 0.0}, {0.01, 0.03}, 0.02 / std::sqrt((0.0002))},
        {"ProfitFactor", {3}, {0.1, 0.2, 0.3}, kInf},
        {"OmegaRatio", {3, 0.0}, {0.1, 0.2, 0.3}, kInf},
        {"GainLossRatio", {3}, {0.1, 0.2, 0.3}, kInf},
        {"ProfitFactor", {2}, {0.0, 0.0}, 1.0},
        {"OmegaRatio", {2, 0.0}, {0.0, 0.0}, 1.0},
        {"GainLossRatio", {2}, {0.0, 0.0}, 1.0},
        {"KellyCriterion", {4}, {0.1, -0.05, 0.0, 0.1}, 0.25},
        {"ValueAtRisk", {5, 0.95}, {-0.05, -0.01, 0.0, 0.02, 0.04}, 0.042},
        {"WinRate", {2}, {0.0, 0.0}, 0.0},
        {"Expectancy", {2}, {0.1, 0.2}, 0.0},
        {"GainToPainRatio", {2}, {0.1, -0.05}, 0.05 / 0.05},
    };
    expect_last_values(cases, 1e-12);
}

TEST(Risk, UlcerAndRecovery) {
    Series u1 = run_closes("UlcerIndex", {1}, {100, 90});
    EXPECT_EQ(u1, (Series{0.0, 0.0}));
    Series u3 = run_closes("UlcerIndex", {3}, {100, 90, 80, 85, 70});
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(u3[i]);
    // Percent drawdowns from the 3-close peak: 80 vs 100, 85 vs 90, 70 vs 85.
    const double a = -20.0, b = (85.0 - 90.0) * 100.0 / 90.0, c = (70.0 - 85.0) * 100.0 / 85.0;
    EXPECT_NEAR(*u3[4], std::sqrt((a * a + b * b + c * c) / 3.0), 1e-12);

    EXPECT_EQ(run_closes("RecoveryFactor", {}, {100, 50, 150}), (Series{0.0, -1.0, 1.0}));
    EXPECT_EQ(run_closes("RecoveryFactor", {}, {0, 50}), (Series{std::nullopt, std::nullopt}));
}

TEST(Risk, ConditionalValueAtRiskAveragesTheWorstShare) {
    // k = floor(0.05 * 10) = 0, raised to 1: the single smallest return.
    std::vector<double> r = {0.01, -0.08, 0.02, -0.01, 0.0, 0.03, -0.02, 0.01, 0.02, 0.01};
    EXPECT_DOUBLE_EQ(last_of(run_closes("ConditionalValueAtRisk", {10, 0.95}, r)), 0.08);
    // k = floor(0.3 * 10) = 3: (-0.08 - 0.02 - 0.01) / 3.
    EXPECT_NEAR(last_of(run_closes("ConditionalValueAtRisk", {10, 0.7}, r)), 0.11 / 3.0, 1e-15);
}

TEST(Risk, HonestZeroSums) {
    // A large loss leaves the window: the running sums would keep a
    // residue, but a window without losses or shortfall answers exactly 0.
    EXPECT_EQ(last_of(run_closes("UpsidePotentialRatio", {2, 0.0}, {-1e20, 0.5, 0.1, 0.2})), 0.0);
    EXPECT_EQ(last_of(run_closes("GainToPainRatio", {2}, {-1e20, 0.5, 0.1, 0.2})), 0.0);
    EXPECT_EQ(last_of(run_closes("Expectancy", {2}, {-1e20, 0.5, 0.1, 0.2})), 0.0);
}

TEST(Risk, FlatStretchAfterAHistoryGivesZero) {
    // The ulcer index's running sum of squared drawdowns must not dip below
    // zero (a NaN from the square root) nor keep a residue; a constant
    // return has no deviation.
    const testing::FlatValueCase cases[] = {
        {"UlcerIndex", {3}, 5, 0.0},
        {"SharpeRatio", {3, 0.0}, 3, 0.0},
        {"M2Measure", {3, 0.001, 0.02}, 3, 0.0},
    };
    testing::expect_flat_values_after_histories(cases);
    // A window of equal returns has a straight cumulative curve.
    for (double r : {0.1, 153.3646281234, 0.0012345678, -0.0012345678}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(last_of(run_closes("KRatio", {5}, {0.03, -0.02, r, r, r, r, r})), 0.0);
    }
}

TEST(Risk, ParameterRefusals) {
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    const struct {
        const char* type;
        std::vector<double> params;
        std::string text;
    } cases[] = {
        {"SharpeRatio", {1, 0}, "invalid period: sharpe ratio needs period >= 2"},
        {"ValueAtRisk", {10, 1.0}, "invalid period: confidence must lie strictly between 0 and 1"},
        {"ValueAtRisk", {1, 0.5}, "invalid period: value-at-risk needs period >= 2"},
        {"M2Measure", {10, 0, -0.5}, "invalid parameter: risk_free must be finite and benchmark_stddev finite and non-negative"},
        {"KRatio", {2}, "invalid period: k-ratio needs period >= 3"},
        {"CommonSenseRatio", {16777217}, max},
        {"OmegaRatio", {1e-300, 0}, "period must be greater than zero"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.type, c.params), std::string("invalid parameters for indicator ") + c.type + ": " + c.text);
    EXPECT_EQ(refusal("OmegaRatio", {1, 0}), "");
    EXPECT_EQ(refusal("M2Measure", {10, 0, -0.0}), "");
}

}  // namespace
}  // namespace zorvik
