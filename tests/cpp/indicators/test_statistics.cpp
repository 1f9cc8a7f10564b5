// Rolling moments, quantile and rank statistics, serial dependence and
// entropy, and the shared rolling-moment step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

}  // namespace
}  // namespace zorvik
