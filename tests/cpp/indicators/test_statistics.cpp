// Rolling moments, quantile and rank statistics, serial dependence and
// entropy, the shared rolling-moment step, and the regression family.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "series_helpers.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik {
namespace {

using namespace zorvik::testing;

// Two-pass moments of the last n values, for comparison with the running
// sums (which agree up to rounding).
struct DirectMoments {
    double mean, var, sample_var, skew, kurt;
};
DirectMoments direct(const std::vector<double>& v, std::size_t end, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = end - n; i < end; ++i) s += v[i];
    double mean = s / static_cast<double>(n);
    double m2 = 0.0, m3 = 0.0, m4 = 0.0;
    for (std::size_t i = end - n; i < end; ++i) {
        double d = v[i] - mean;
        m2 += d * d;
        m3 += d * d * d;
        m4 += d * d * d * d;
    }
    double nf = static_cast<double>(n);
    double var = m2 / nf;
    return {mean, var, m2 / (nf - 1.0), (m3 / nf) / (var * std::sqrt(var)), (m4 / nf) / (var * var) - 3.0};
}

TEST(StatisticsRollingMoments, AgreeWithTwoPassMomentsAcrossRebases) {
    std::vector<double> v = wavy_closes(200);
    for (std::size_t n : {4u, 7u, 20u}) {
        RollingMoments m(n, true);
        for (std::size_t i = 0; i < v.size(); ++i) {
            m.push(v[i]);
            if (i + 1 < n) {
                EXPECT_FALSE(m.full());
                continue;
            }
            ASSERT_TRUE(m.full());
            DirectMoments d = direct(v, i + 1, n);
            EXPECT_NEAR(m.mean(), d.mean, 1e-9);
            EXPECT_NEAR(m.variance(), d.var, 1e-7 * (1.0 + d.var));
            EXPECT_NEAR(m.sample_variance(), d.sample_var, 1e-7 * (1.0 + d.var));
            EXPECT_NEAR(m.skewness(), d.skew, 1e-6);
            EXPECT_NEAR(m.excess_kurtosis(), d.kurt, 1e-6);
        }
    }
}

TEST(StatisticsRollingMoments, ConstantWindowGivesPositiveZeros) {
    RollingMoments m(5, true);
    for (int i = 0; i < 13; ++i) m.push(1e9 + 0.5);
    EXPECT_EQ(m.mean(), 1e9 + 0.5);
    for (double x : {m.variance(), m.sample_variance(), m.skewness(), m.excess_kurtosis()}) {
        EXPECT_EQ(x, 0.0);
        EXPECT_FALSE(std::signbit(x));
    }
}

// ---------------------------------------------------------- regression

TEST(RegressionFamily, HandComputedLines) {
    struct Case {
        const char* name;
        std::vector<double> closes;
        double want;
    };
    const Case cases[] = {
        {"LinRegSlope", {1, 2, 3}, 1.0},       {"LinRegAngle", {1, 2, 3}, 45.0},
        {"LinRegIntercept", {1, 2, 3}, 1.0},   {"LinearRegression", {1, 2, 3}, 3.0},
        {"Tsf", {1, 2, 3}, 4.0},               {"RSquared", {1, 2, 3}, 1.0},
        {"LinRegSlope", {1, 3, 2}, 0.5},       {"LinRegIntercept", {1, 3, 2}, 1.5},
        {"LinearRegression", {1, 3, 2}, 2.5},  {"Tsf", {1, 3, 2}, 3.0},
        {"RSquared", {1, 3, 2}, 0.25},         {"RSquared", {5, 5, 5}, 1.0},
        {"LinRegSlope", {5, 5, 5}, 0.0},       {"Cfo", {1, 2, 4}, (4.0 - 23.0 / 6.0) * 25.0},
        {"TsfOscillator", {1, 2, 4}, (4.0 - 16.0 / 3.0) * 25.0},
    };
    for (const Case& c : cases) {
        Series got = run_closes(c.name, {3}, c.closes);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_FALSE(got[1].has_value()) << c.name;
        ASSERT_TRUE(got[2].has_value()) << c.name;
        EXPECT_NEAR(*got[2], c.want, 1e-12) << c.name;
    }
    // Period 2: ready at the second close; two different closes fit exactly.
    Series two = run_closes("RSquared", {2}, {1, 7});
    ASSERT_TRUE(two[1].has_value());
    EXPECT_EQ(*two[1], 1.0);
}

TEST(RegressionFamily, ZeroCloseRepeatsThePreviousValue) {
    for (const char* name : {"Cfo", "TsfOscillator"}) {
        Series got = run_closes(name, {3}, {1, 2, 0, 4, 0, 7});
        EXPECT_FALSE(got[2].has_value()) << name;  // warm, but no value yet to repeat
        ASSERT_TRUE(got[3].has_value()) << name;
        EXPECT_EQ(got[4], got[3]) << name;
        ASSERT_TRUE(got[5].has_value()) << name;
        EXPECT_NE(*got[5], *got[3]) << name;
    }
}

TEST(RegressionFamily, ConstructorTexts) {
    const std::string p = "invalid parameters for indicator ";
    struct Case {
        const char* name;
        double period;
        std::string want;
    };
    const Case cases[] = {
        {"LinearRegression", 1, "linear regression needs period >= 2"},
        {"LinRegSlope", 1, "linear regression slope needs period >= 2"},
        {"LinRegAngle", 1e-17, "linear regression slope needs period >= 2"},
        {"LinRegIntercept", 1, "linear regression intercept needs period >= 2"},
        {"Tsf", 1, "time series forecast needs period >= 2"},
        {"TsfOscillator", 1, "TSF oscillator needs period >= 2"},
        {"RSquared", 1, "R\u00b2 needs period >= 2"},
        {"Cfo", 1, "linear regression needs period >= 2"},
        {"Cfo", 1e-17, "period must be greater than zero"},
        {"Tsf", 16777217, "period exceeds the maximum supported window length (see MAX_PERIOD)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.name, {c.period}), p + c.name + ": " + (c.want.rfind("period must", 0) == 0 ? "" : "invalid period: ") + c.want)
            << c.name;
    EXPECT_EQ(refusal("Tsf", {16777216}), "");
}

// The regression window re-derived from its definition: shifted sums about
// the first value, moved by the leaving and entering values, re-based on the
// window mean every `period` inputs.
struct Reference {
    std::size_t n;
    std::deque<double> w;
    double k = 0, sy = 0, sxy = 0, syy = 0;
    std::size_t since = 0;
    bool shift_set = false;

    std::optional<double> slope_after(double y, double* a_out) {
        if (w.size() == n) {
            double d = w.front() - k;
            w.pop_front();
            sxy = sxy - sy + d;
            sy -= d;
            syy -= d * d;
        }
        std::size_t idx = w.size();
        w.push_back(y);
        if (!shift_set) {
            k = y;
            shift_set = true;
        }
        double d = y - k;
        sy += d;
        sxy += static_cast<double>(idx) * d;
        syy += d * d;
        if (++since == n) {
            double m = 0.0;
            for (double v : w) m += v;
            m /= static_cast<double>(w.size());
            k = m;
            sy = sxy = syy = 0.0;
            for (std::size_t i = 0; i < w.size(); ++i) {
                double e = w[i] - k;
                sy += e;
                sxy += static_cast<double>(i) * e;
                syy += e * e;
            }
            since = 0;
        }
        if (w.size() < n) return std::nullopt;
        double f = static_cast<double>(n);
        double sx = ((f + -1.0) * f) * 0.5;
        double den = ((f + -1.0) * f) * (f + f + -1.0) / 6.0 * f - sx * sx;
        double b = (f * sxy - sx * sy) / den;
        *a_out = k + (sy - sx * b) / f;
        return b;
    }
};

TEST(RegressionFamily, BitExactAgainstReDerivation) {
    std::vector<double> closes;
    for (int i = 0; i < 400; ++i) closes.push_back(1000.0 + 37.0 * std::sin(i * 0.21) + (i % 7) * 0.125 + (i > 200 ? 500.0 : 0.0));
    for (std::size_t n : {2u, 5u, 17u}) {
        Series slope = run_closes("LinRegSlope", {double(n)}, closes);
        Series line = run_closes("LinearRegression", {double(n)}, closes);
        Series tsf = run_closes("Tsf", {double(n)}, closes);
        Series icpt = run_closes("LinRegIntercept", {double(n)}, closes);
        Reference ref;
        ref.n = n;
        for (std::size_t i = 0; i < closes.size(); ++i) {
            double a = 0.0;
            auto b = ref.slope_after(closes[i], &a);
            ASSERT_EQ(b.has_value(), slope[i].has_value()) << i;
            if (!b) continue;
            double f = static_cast<double>(n);
            EXPECT_EQ(std::bit_cast<uint64_t>(*slope[i]), std::bit_cast<uint64_t>(*b)) << n << " " << i;
            EXPECT_EQ(std::bit_cast<uint64_t>(*icpt[i]), std::bit_cast<uint64_t>(a)) << n << " " << i;
            EXPECT_EQ(std::bit_cast<uint64_t>(*line[i]), std::bit_cast<uint64_t>(a + (f - 1.0) * *b)) << n << " " << i;
            EXPECT_EQ(std::bit_cast<uint64_t>(*tsf[i]), std::bit_cast<uint64_t>(a + f * *b)) << n << " " << i;
        }
    }
}

}  // namespace
}  // namespace zorvik
