// Pair statistics, spread models and lead-lag measures against the
// reference value, on small worked series.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::make;
using testing::outputs_of;
using testing::refusal;
using testing::Series;

Series run_pairs(StreamingIndicator& ind, const std::vector<double>& closes, const std::vector<std::optional<double>>& refs) {
    Series out;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        Candle c = testing::flat_bar(closes[i]);
        StepInput in;
        in.candle = &c;
        in.reference = refs[i];
        out.push_back(ind.update(in));
    }
    return out;
}

double last_pair(const char* type, std::vector<double> params, const std::vector<double>& closes,
                 const std::vector<double>& refs) {
    auto ind = make(type, std::move(params));
    std::vector<std::optional<double>> r(refs.begin(), refs.end());
    return testing::last_of(run_pairs(*ind, closes, r));
}

TEST(Pairs, WorkedWindows) {
    const std::vector<double> c = {1, 2, 3}, r = {2, 4, 6};
    EXPECT_DOUBLE_EQ(last_pair("Beta", {3}, c, r), 0.5);
    EXPECT_DOUBLE_EQ(last_pair("PearsonCorrelation", {3}, c, r), 1.0);
    EXPECT_DOUBLE_EQ(last_pair("SpearmanCorrelation", {3}, c, r), 1.0);
    EXPECT_DOUBLE_EQ(last_pair("KendallTau", {3}, c, r), 1.0);
    EXPECT_DOUBLE_EQ(last_pair("InformationRatio", {3}, c, r), -2.0);
    // A constant reference.
    const std::vector<double> flat = {5, 5, 5};
    EXPECT_EQ(last_pair("Beta", {3}, c, flat), 0.0);
    EXPECT_EQ(last_pair("TreynorRatio", {3, 0.5}, c, flat), 0.0);
    EXPECT_DOUBLE_EQ(last_pair("Alpha", {3, 0.5}, c, flat), 2.0 - 0.5);
    // All closes equal: Kendall's P - ties_x is 0.
    EXPECT_EQ(last_pair("KendallTau", {3}, flat, r), 0.0);
    // Identical normalised paths.
    EXPECT_EQ(last_pair("DistanceSsd", {3}, c, r), 0.0);
}

TEST(Pairs, MissingOrBadReferenceChangesNothing) {
    auto with_gap = make("RollingCovariance", {2});
    auto without = make("RollingCovariance", {2});
    Series a = run_pairs(*with_gap, {1, 2, 9, 4, 7}, {1, 3, std::nullopt, 2, 5});
    Series b = run_pairs(*without, {1, 2, 4, 7}, {1, 3, 2, 5});
    EXPECT_FALSE(a[2]);
    EXPECT_EQ(*a[4], *b[3]);
    // PairwiseBeta skips a non-positive close and keeps its previous pair.
    auto pb = make("PairwiseBeta", {2});
    Series s = run_pairs(*pb, {1, 2, -1, 6, 12}, {1, 2, 3, 6, 12});
    EXPECT_FALSE(s[2]);
    EXPECT_DOUBLE_EQ(*s[4], 1.0);  // equal log returns from (2, 2) on: beta 1
}

TEST(Pairs, RelativeStrengthWarmsUpOnBoth) {
    auto rs = make("RelativeStrengthAB", {3, 5});
    std::vector<double> c, r;
    for (int i = 0; i < 7; ++i) {
        c.push_back(10 + i * (i % 2 ? 1 : -0.5));
        r.push_back(5);
    }
    Series s = run_pairs(*rs, c, std::vector<std::optional<double>>(r.begin(), r.end()));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(s[i]) << i;
    ASSERT_TRUE(s[5]);
    EXPECT_EQ(*s[5], c[5] / 5.0);
    EXPECT_EQ(rs->warmup_period(), 6u);
    EXPECT_EQ(rs->outputs()[0].name, std::string("ratio"));
}

TEST(Spreads, ModelsOfASteadySpread) {
    // The spread rises by exactly 1 a step.
    const std::vector<double> c = {10, 12, 14, 16, 18, 20}, r = {10, 11, 12, 13, 14, 15};
    EXPECT_DOUBLE_EQ(last_pair("SpreadAr1Coefficient", {6}, c, r), 1.0);
    EXPECT_EQ(last_pair("OuHalfLife", {6}, c, r), 0.0);
    EXPECT_EQ(last_pair("VarianceRatio", {6, 2}, c, r), 1.0);
    // A constant spread: flat bands and a middle %B.
    auto bb = make("SpreadBollingerBands", {3, 2});
    run_pairs(*bb, {5, 6, 7}, {1, 2, 3});
    auto o = outputs_of(*bb);
    EXPECT_EQ(o["middle"], 4.0);
    EXPECT_EQ(o["upper"], 4.0);
    EXPECT_EQ(o["percent_b"], 0.5);
}

TEST(Spreads, KalmanFirstStepAndHedgedSpreads) {
    auto k = make("KalmanHedgeRatio", {0.0001, 0.001});
    Series s = run_pairs(*k, {7}, {3});
    EXPECT_EQ(*s[0], 0.0);
    auto o = outputs_of(*k);
    EXPECT_EQ(o["intercept"], 0.0);
    EXPECT_EQ(o["spread"], 7.0);
    // Closes exactly 2 * reference + 1: the regression residual is 0.
    EXPECT_NEAR(last_pair("BetaNeutralSpread", {4}, {3, 5, 9, 7}, {1, 2, 4, 3}), 0.0, 1e-12);
    // adf_lags is read as a positive integer: a value within the reader's
    // tolerance of 0 gives the test without lagged differences.
    auto co = make("Cointegration", {4, 1e-300});
    run_pairs(*co, {3, 5, 9, 7}, {1, 2, 4, 3});
    EXPECT_DOUBLE_EQ(outputs_of(*co)["hedge_ratio"], 2.0);
    // PairSpreadZScore skips a non-positive close entirely.
    auto z = make("PairSpreadZScore", {2, 2});
    EXPECT_EQ(run_pairs(*z, {1, -1, 2, 3}, {1, 1, 2, 2}), (Series{std::nullopt, std::nullopt, std::nullopt, 1.0}));
}

TEST(LeadLag, ShiftedCopyAndDegenerateWindows) {
    // The reference leads the close by one step.
    std::vector<double> ref = {1, 4, 2, 8, 5, 7, 3, 9, 6, 2, 8};
    std::vector<double> close = {0};
    for (std::size_t i = 0; i + 1 < ref.size(); ++i) close.push_back(ref[i]);
    EXPECT_DOUBLE_EQ(last_pair("LeadLagCrossCorrelation", {5, 2}, close, ref), 1.0);
    EXPECT_EQ(last_pair("LeadLagCrossCorrelation", {5, 2}, close, std::vector<double>(ref.size(), 3.0)), 0.0);
    // Identical series: a constant zero spread makes the regressions singular.
    auto h = make("HasbrouckInformationShare", {6});
    Series s = run_pairs(*h, ref, std::vector<std::optional<double>>(ref.begin(), ref.end()));
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(s[i]);
    EXPECT_EQ(*s[7], 0.5);
    // A perfectly explained close leaves no residual: 0, not infinity.
    std::vector<double> c2 = {0, 1, 2, 3, 4, 5, 6, 7}, r2 = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(last_pair("GrangerCausality", {5, 1}, c2, r2), 0.0);
}

// One side held still after a moving history, at levels where a sum of n
// copies divided by n is not the level: the flat side is recognised exactly,
// so the statistics that divide by its variance take their stated values.
TEST(Pairs, OneFlatSideAfterAHistory) {
    struct Case {
        const char* type;
        std::vector<double> params;
        bool flat_close;  // else the reference is held
        double want;
    };
    const Case cases[] = {
        {"Beta", {10}, false, 0.0},
        {"TreynorRatio", {10, 0.01}, false, 0.0},
        {"PearsonCorrelation", {10}, false, 0.0},
        {"PearsonCorrelation", {10}, true, 0.0},
        {"RollingCorrelation", {10}, false, 0.0},
        {"PairwiseBeta", {10}, false, 0.0},
        {"LeadLagCrossCorrelation", {10, 2}, false, 0.0},
        {"LeadLagCrossCorrelation", {10, 2}, true, 0.0},
        {"GrangerCausality", {20, 2}, false, 0.0},
        {"GrangerCausality", {20, 2}, true, 0.0},
        {"KendallTau", {10}, true, 0.0},
        {"Cointegration", {20, 1}, false, 0.0},
    };
    for (double level : {0.1, 153.3646281234, 0.0012345678}) {
        std::vector<double> closes, refs;
        double c = 1.0, r = 1.0;
        for (int i = 0; i < 60; ++i) {  // a history, then one side held for 40 steps
            c *= 1.0 + 0.013 * std::sin(i * 1.7);
            r *= 1.0 + 0.011 * std::cos(i * 2.3);
            closes.push_back(c * level);
            refs.push_back(r * level * 0.6180339887);
        }
        for (const Case& k : cases) {
            std::vector<double> cs = closes, rs = refs;
            for (int i = 0; i < 40; ++i) {
                const double step = 1.0 + 0.009 * std::sin(i * 0.9 + 0.3);
                cs.push_back(k.flat_close ? level : cs.back() * step);
                rs.push_back(k.flat_close ? rs.back() * step : level);
            }
            EXPECT_EQ(last_pair(k.type, k.params, cs, rs), k.want)
                << k.type << (k.flat_close ? " with the close" : " with the reference") << " held at " << level;
        }
    }
    // Alpha of a held reference is the mean close less the risk-free rate.
    std::vector<double> cs = {1.5, 2.5, 3.5}, rs = {0.1, 0.1, 0.1};
    EXPECT_DOUBLE_EQ(last_pair("Alpha", {3, 0.5}, cs, rs), 2.5 - 0.5);
}

TEST(PairParameters, Refusals) {
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    const struct {
        const char* type;
        std::vector<double> params;
        std::string text;
    } cases[] = {
        {"Beta", {1}, "invalid period: beta needs period >= 2"},
        {"Cointegration", {5, 1}, "invalid period: cointegration needs period >= 2*adf_lags + 4"},
        {"GrangerCausality", {7, 2}, "invalid period: granger causality needs period >= 3*lag + 2"},
        {"PairSpreadZScore", {1, 1}, "invalid period: pair spread z-score needs beta_period >= 2"},
        {"SpreadBollingerBands", {10, 0}, "invalid parameter: spread bollinger bands needs num_std > 0"},
        {"SpreadBollingerBands", {1, 0}, "invalid period: spread bollinger bands needs period >= 2"},
        {"HasbrouckInformationShare", {5}, "invalid period: information share needs period >= 6"},
        {"RelativeStrengthAB", {20000000, 1e-300}, max},
        {"VarianceRatio", {3, 2}, "invalid period: variance ratio needs period >= q + 2"},
        {"KalmanHedgeRatio", {1, 0}, "invalid parameter: kalman hedge ratio needs delta in (0, 1)"},
        {"KalmanHedgeRatio", {0.5, 0}, "invalid parameter: kalman hedge ratio needs observation_var > 0"},
        {"LeadLagCrossCorrelation", {10, 1e-300}, "invalid period: lead-lag cross-correlation needs max_lag >= 1"},
        // Sizes that would wrap or cost without bound are refused.
        {"LeadLagCrossCorrelation", {10, 1e300}, max},
        {"Cointegration", {1e300, 1e300}, max},
        {"GrangerCausality", {1e300, 1}, max},
        {"SpreadHurst", {100000}, max},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.type, c.params), std::string("invalid parameters for indicator ") + c.type + ": " + c.text);
}

}  // namespace
}  // namespace zorvik
