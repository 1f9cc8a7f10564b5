// Rolling moments, quantile and rank statistics, serial dependence and
// entropy, the shared rolling-moment step, and the regression family.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "type_helpers.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik {
namespace {

using namespace zorvik::testing;

// Two-pass moments of the last n values, for comparison with the running
// sums (which agree up to rounding).
struct DirectMoments {
    // var divides by n and sample_var by n - 1; skew and kurt both use var. kurt is the excess
    // over 3.
    double mean, var, sample_var, skew, kurt;
};
// The window is v[end - n] to v[end - 1], so end is exclusive and must be at least n, or the
// unsigned subtraction wraps. The values must differ: a constant window has var 0, and skew and
// kurt become 0 / 0.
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
    // var * sqrt(var) is the cube of the standard deviation, the scale of the third moment; var *
    // var is that of the fourth.
    return {mean, var, m2 / (nf - 1.0), (m3 / nf) / (var * std::sqrt(var)), (m4 / nf) / (var * var) - 3.0};
}

// 200 inputs are ten times the longest window of 20, so values enter and leave long after the
// first fill and any drift in the running sums has time to show.
TEST(StatisticsRollingMoments, AgreeWithTwoPassMomentsAcrossRebases) {
    std::vector<double> v = wavy_closes(200);
    for (std::size_t n : {4u, 7u, 20u}) {
        RollingMoments m(n, true);
        for (std::size_t i = 0; i < v.size(); ++i) {
            m.push(v[i]);
            // After push i the window has seen i + 1 values, so it may report full only from i = n
            // - 1 on.
            if (i + 1 < n) {
                EXPECT_FALSE(m.full());
                continue;
            }
            ASSERT_TRUE(m.full());
            DirectMoments d = direct(v, i + 1, n);
            EXPECT_NEAR(m.mean(), d.mean, 1e-9);
            // The tolerance grows with the variance: relative for large variances, about 1e-7
            // absolute for small ones.
            EXPECT_NEAR(m.variance(), d.var, 1e-7 * (1.0 + d.var));
            EXPECT_NEAR(m.sample_variance(), d.sample_var, 1e-7 * (1.0 + d.var));
            EXPECT_NEAR(m.skewness(), d.skew, 1e-6);
            EXPECT_NEAR(m.excess_kurtosis(), d.kurt, 1e-6);
        }
    }
}

// Thirteen pushes through a window of 5 make eight values leave, so the zeros must survive
// removals and not just the first fill.
TEST(StatisticsRollingMoments, ConstantWindowGivesPositiveZeros) {
    RollingMoments m(5, true);
    for (int i = 0; i < 13; ++i) m.push(1e9 + 0.5);
    EXPECT_EQ(m.mean(), 1e9 + 0.5);
    for (double x : {m.variance(), m.sample_variance(), m.skewness(), m.excess_kurtosis()}) {
        // EXPECT_EQ treats -0.0 as equal to 0.0, so the sign needs its own check.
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
    // x runs 0, 1, 2 over the window. For closes 1, 3, 2 the mean is 2 and the slope (1 + 0 + 0) /
    // 2 = 0.5, so the intercept is 2 - 0.5 = 1.5, the line at x = 2 gives 2.5 and the forecast at
    // x = 3 gives 3. R squared is 0.5 / 2 = 0.25. In the two oscillator rows the factor 25 is 100
    // / 4, a percentage of the last close.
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
        // The ASSERT leaves the test before an empty optional would be dereferenced below.
        ASSERT_TRUE(got[2].has_value()) << c.name;
        EXPECT_NEAR(*got[2], c.want, 1e-12) << c.name;
    }
    // Period 2: ready at the second close; two different closes fit exactly.
    Series two = run_closes("RSquared", {2}, {1, 7});
    ASSERT_TRUE(two[1].has_value());
    EXPECT_EQ(*two[1], 1.0);
}

// A flat window of zeros whose newest is -0.0: the line is +0.0 everywhere.
TEST(RegressionFamily, FlatZeroWindowGivesPositiveZero) {
    // The leading 5 leaves on the fourth close, so the window is reached by removal and holds 0.0,
    // -0.0, -0.0. The sums must cancel to exactly zero.
    for (const char* name : {"LinRegIntercept", "LinearRegression", "Tsf", "LinRegSlope"}) {
        const double v = last_of(run_closes(name, {3}, {5, 0.0, -0.0, -0.0}));
        EXPECT_EQ(v, 0.0) << name;
        EXPECT_FALSE(std::signbit(v)) << name;
    }
}

// These two are percentages of the close, which a close of 0 leaves undefined. With period 3 the
// window first fills on such a close (index 2), and a second one follows a good value (index 4),
// so both outcomes are covered.
TEST(RegressionFamily, ZeroCloseRepeatsThePreviousValue) {
    for (const char* name : {"Cfo", "TsfOscillator"}) {
        Series got = run_closes(name, {3}, {1, 2, 0, 4, 0, 7});
        EXPECT_FALSE(got[2].has_value()) << name;  // warm, but no value yet to repeat
        ASSERT_TRUE(got[3].has_value()) << name;
        // Comparing the optionals themselves checks presence and value together.
        EXPECT_EQ(got[4], got[3]) << name;
        ASSERT_TRUE(got[5].has_value()) << name;
        EXPECT_NE(*got[5], *got[3]) << name;
    }
}

TEST(RegressionFamily, ConstructorTexts) {
    const std::string p = "invalid parameters for indicator ";
    struct Case {
        const char* name;
        // A double, so that fractions such as 1e-17 can be passed: positive, yet refused like a
        // zero period.
        double period;
        std::string want;
    };
    // Some types report the wording of another: LinRegAngle that of the slope, Cfo that of the
    // linear regression. The 1e-17 rows also fix which check comes first: LinRegAngle answers with
    // its minimum of 2, Cfo with the zero-period text.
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
    // rfind with position 0 is a starts-with test. The zero-period message carries no "invalid
    // period: " prefix, while the other messages here do.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.name, {c.period}), p + c.name + ": " + (c.want.rfind("period must", 0) == 0 ? "" : "invalid period: ") + c.want)
            << c.name;
    // One below the refused 16777217, so the two cases pin the limit exactly.
    EXPECT_EQ(refusal("Tsf", {16777216}), "");
}

// The regression window re-derived from its definition: shifted sums about
// the first value, moved by the leaving and entering values, re-based on the
// window mean every `period` inputs.
struct Reference {
    // The period has no default, so it must be set before the first call to slope_after. It must
    // be at least 2, since the slope's denominator is 0 for 1.
    std::size_t n;
    // The window, oldest first; a value's position here is its x.
    std::deque<double> w;
    // k is the shift taken off each value before summing. sy, sxy and syy hold sums of d, x * d
    // and d * d with d = y - k, so k may change only together with a full re-summing.
    double k = 0, sy = 0, sxy = 0, syy = 0;
    std::size_t since = 0;
    bool shift_set = false;

    // Takes one value and returns the slope once n values are held. *a_out receives the intercept
    // only when a slope is returned; before that it is left untouched.
    std::optional<double> slope_after(double y, double* a_out) {
        if (w.size() == n) {
            double d = w.front() - k;
            w.pop_front();
            // Dropping the oldest value lowers each remaining x by one, which takes the sum of the
            // remaining deviations, sy - d, off sxy. For deviations 1, 2, 4: sxy = 10, sy = 7, d =
            // 1 gives 10 - 7 + 1 = 4, which is 0 * 2 + 1 * 4. This must come before sy is reduced,
            // as it uses the old sum.
            sxy = sxy - sy + d;
            sy -= d;
            syy -= d * d;
        }
        // Read before the push, so it is the new value's own x: n - 1 once the window is full.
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
        // The count first reaches n on the input that fills the window, so a re-base always sees n
        // values. It runs after the new value is added, and discards the rounding residue of
        // earlier additions and removals.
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
        // Placed after the updates, because the sums must also be kept during warm-up.
        if (w.size() < n) return std::nullopt;
        double f = static_cast<double>(n);
        // The sum of x = 0 .. n - 1, that is n(n - 1) / 2. den is n times the sum of x squared
        // less sx squared: for n = 5, 150 - 100 = 50. The grouping of the operations decides the
        // rounding, so regrouping them can break the bit-exact comparison.
        double sx = ((f + -1.0) * f) * 0.5;
        double den = ((f + -1.0) * f) * (f + f + -1.0) / 6.0 * f - sx * sx;
        // A shift in y does not change the slope, so k is absent here and is added back only in
        // the intercept. For 1, 3, 2 after the re-base on k = 2: sy = 0, sxy = 1, den = 6, so b =
        // 0.5 and a = 2 + (0 - 1.5) / 3 = 1.5.
        double b = (f * sxy - sx * sy) / den;
        *a_out = k + (sy - sx * b) / f;
        return b;
    }
};

TEST(RegressionFamily, BitExactAgainstReDerivation) {
    std::vector<double> closes;
    // The jump of 500 after i = 200 makes windows straddle two levels and leaves the shift far
    // from the new values until the next re-base, where a different order of operations would show
    // in the last bits.
    for (int i = 0; i < 400; ++i) closes.push_back(1000.0 + 37.0 * std::sin(i * 0.21) + (i % 7) * 0.125 + (i > 200 ? 500.0 : 0.0));
    for (std::size_t n : {2u, 5u, 17u}) {
        Series slope = run_closes("LinRegSlope", {double(n)}, closes);
        Series line = run_closes("LinearRegression", {double(n)}, closes);
        Series tsf = run_closes("Tsf", {double(n)}, closes);
        Series icpt = run_closes("LinRegIntercept", {double(n)}, closes);
        // A fresh reference for each period, since its sums and shift carry state.
        Reference ref;
        ref.n = n;
        for (std::size_t i = 0; i < closes.size(); ++i) {
            double a = 0.0;
            auto b = ref.slope_after(closes[i], &a);
            // Both sides must become ready on the same input. This also guards the dereferences
            // below.
            ASSERT_EQ(b.has_value(), slope[i].has_value()) << i;
            if (!b) continue;
            double f = static_cast<double>(n);
            // Comparing the bit patterns also tells 0.0 from -0.0, which comparing the doubles
            // would not.
            EXPECT_EQ(std::bit_cast<uint64_t>(*slope[i]), std::bit_cast<uint64_t>(*b)) << n << " " << i;
            EXPECT_EQ(std::bit_cast<uint64_t>(*icpt[i]), std::bit_cast<uint64_t>(a)) << n << " " << i;
            // The line is read at the newest point, x = n - 1, and the forecast one step later, at
            // x = n. Both are computed from the intercept, not from each other, as this keeps the
            // rounding identical.
            EXPECT_EQ(std::bit_cast<uint64_t>(*line[i]), std::bit_cast<uint64_t>(a + (f - 1.0) * *b)) << n << " " << i;
            EXPECT_EQ(std::bit_cast<uint64_t>(*tsf[i]), std::bit_cast<uint64_t>(a + f * *b)) << n << " " << i;
        }
    }
}


TEST(StatisticsTypes, FirstValueAtWarmup) {
    struct Case {
        const char* name;
        std::vector<double> params;
        // The number of inputs up to and including the first value.
        std::size_t warmup;
    };
    // LogReturn is the one row whose warm-up exceeds its period: a return over 3 steps needs 4
    // closes. For Autocorrelation, HurstExponent and the entropies, the extra parameters add
    // nothing to the wait.
    const Case cases[] = {
        {"StdDev", {5}, 5},        {"Variance", {5}, 5},
        {"ZScore", {5}, 5},        {"CoefficientOfVariation", {5}, 5},
        {"Skewness", {5}, 5},      {"Kurtosis", {5}, 5},
        {"JarqueBera", {5}, 5},    {"StandardError", {5}, 5},
        {"DetrendedStdDev", {2}, 2}, {"LogReturn", {3}, 4},
        {"MedianAbsoluteDeviation", {5}, 5}, {"RollingIqr", {5}, 5},
        {"RollingMinMaxScaler", {5}, 5}, {"RollingPercentileRank", {5}, 5},
        {"RollingQuantile", {5, 0.3}, 5}, {"Autocorrelation", {6, 2}, 6},
        {"HurstExponent", {16, 4}, 16}, {"SampleEntropy", {12, 2, 0.2}, 12},
        {"ShannonEntropy", {12, 4}, 12},
    };
    std::vector<Candle> bars;
    for (double x : wavy_closes(60)) bars.push_back(flat_bar(x));
    for (const Case& c : cases) expect_first_at_warmup(c.name, c.params, c.warmup, bars);
}

// The moment types against the two-pass moments of the same window.
TEST(StatisticsTypes, MomentsMatchTwoPassFormulas) {
    std::vector<double> v = wavy_closes(150);
    // Must match the period 9 written in the calls below and in the Jarque-Bera factor.
    const std::size_t n = 9;
    Series sd = run_closes("StdDev", {9}, v), var = run_closes("Variance", {9}, v), z = run_closes("ZScore", {9}, v),
           cv = run_closes("CoefficientOfVariation", {9}, v), sk = run_closes("Skewness", {9}, v),
           ku = run_closes("Kurtosis", {9}, v), jb = run_closes("JarqueBera", {9}, v);
    for (std::size_t i = n - 1; i < v.size(); ++i) {
        DirectMoments d = direct(v, i + 1, n);
        EXPECT_NEAR(*var[i], d.var, 1e-9);
        EXPECT_NEAR(*sd[i], std::sqrt(d.var), 1e-9);
        // The newest value is scored against a window that includes it, with the divisor-n
        // deviation.
        EXPECT_NEAR(*z[i], (v[i] - d.mean) / std::sqrt(d.var), 1e-9);
        EXPECT_NEAR(*cv[i], std::sqrt(d.var) / d.mean, 1e-12);
        EXPECT_NEAR(*sk[i], d.skew, 1e-8);
        EXPECT_NEAR(*ku[i], d.kurt, 1e-8);
        // n / 6 * (S^2 + K^2 / 4), with K the excess kurtosis.
        EXPECT_NEAR(*jb[i], 9.0 / 6.0 * (d.skew * d.skew + d.kurt * d.kurt / 4.0), 1e-8);
    }
}

TEST(StatisticsTypes, ValuesOnSmallFixtures) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::vector<double> closes;
        double want;
    };
    // Some rows worked out: quantile 0.5 of 1..4 falls midway between 2 and 3. For the rank of 3
    // in 1, 2, 3, two values lie below and the value itself counts half, so 2.5 / 3.
    // Autocorrelation of 1, 2, 1, 2 has mean 1.5, three products of -0.25 and a denominator of 1.
    // For 0, 1, 0 the fitted line is flat at 1/3 and the squared residuals sum to 2/3;
    // DetrendedStdDev divides by 3, StandardError by 3 - 2.
    const Case cases[] = {
        {"RollingQuantile", {4, 0.5}, {1, 2, 3, 4}, 2.5},
        {"RollingQuantile", {4, 0.0}, {3, 1, 4, 2}, 1.0},
        {"RollingQuantile", {4, 1.0}, {3, 1, 4, 2}, 4.0},
        {"RollingQuantile", {1, 0.3}, {7}, 7.0},
        {"RollingIqr", {1}, {7}, 0.0},
        {"RollingIqr", {5}, {1, 2, 3, 4, 5}, 2.0},
        {"MedianAbsoluteDeviation", {5}, {1, 2, 3, 4, 100}, 1.0},
        {"MedianAbsoluteDeviation", {4}, {1, 2, 4, 8}, 1.5},  // median 3; deviations 1, 1, 2, 5
        {"RollingPercentileRank", {3}, {1, 2, 3}, 2.5 / 3.0 * 100.0},
        {"RollingPercentileRank", {3}, {4, 4, 4}, 50.0},
        {"RollingPercentileRank", {4}, {-0.0, 0.0, 1, 0.0}, 3.0 / 4.0 * 50.0},  // -0.0 equals 0.0
        {"RollingMinMaxScaler", {3}, {1, 2, 3}, 1.0},
        {"RollingMinMaxScaler", {3}, {3, 2, 1}, 0.0},
        {"RollingMinMaxScaler", {3}, {2, 4, 3}, 0.5},
        {"RollingMinMaxScaler", {2}, {5, 5}, 0.5},
        {"Autocorrelation", {4, 1}, {1, 2, 1, 2}, -0.75},
        {"Autocorrelation", {3, 1}, {5, 5, 5}, 0.0},
        {"HurstExponent", {8, 4}, {3, 3, 3, 3, 3, 3, 3, 3}, 0.5},
        {"ShannonEntropy", {4, 2}, {1, 2, 1, 2}, 1.0},
        {"ShannonEntropy", {4, 3}, {6, 6, 6, 6}, 0.0},
        {"ShannonEntropy", {4, 4}, {0, 1, 2, 3}, 2.0},
        {"SampleEntropy", {5, 1, 0.0001}, {1, 2, 4, 8, 16}, 0.0},               // no pair matches
        {"SampleEntropy", {6, 1, 0.1}, {0, 3, 0, 7, 0, 20}, std::log(3.0)},     // B 3, A 0
        {"SampleEntropy", {4, 1, 1.0}, {2, 2, 2, 2}, 0.0},                      // flat
        {"StdDev", {3}, {4, 4, 4}, 0.0},
        {"ZScore", {3}, {1, 2, 3}, 1.0 / std::sqrt(2.0 / 3.0)},
        {"ZScore", {3}, {4, 4, 4}, 0.0},
        {"Skewness", {3}, {4, 4, 4}, 0.0},
        {"Kurtosis", {4}, {4, 4, 4, 4}, 0.0},
        {"JarqueBera", {4}, {4, 4, 4, 4}, 0.0},
        {"CoefficientOfVariation", {2}, {-1, 1}, 0.0},
        {"CoefficientOfVariation", {2}, {-1, -3}, -0.5},
        {"DetrendedStdDev", {3}, {0, 1, 0}, std::sqrt(2.0 / 9.0)},
        {"StandardError", {3}, {0, 1, 0}, std::sqrt(2.0 / 3.0)},
        {"LogReturn", {1}, {100, 110}, std::log(1.1)},
        {"LogReturn", {1}, {100, 0, -5, 110}, std::log(1.1)},  // non-positive closes are skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(last_of(run_closes(c.name, c.params, c.closes)), c.want, 1e-12);
    }
    // Points on a straight line: no residual.
    EXPECT_NEAR(last_of(run_closes("StandardError", {5}, {3, 5, 7, 9, 11})), 0.0, 1e-12);
    // The maximum of the window falls in the last bin; the minimum in the first.
    EXPECT_EQ(last_of(run_closes("ShannonEntropy", {3, 2}, {0, 0.5, 1})), -(1.0 / 3 * std::log2(1.0 / 3) + 2.0 / 3 * std::log2(2.0 / 3)));
    // Hurst stays in [0, 1] on a trending and on an alternating window.
    for (auto v : {std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, std::vector<double>{1, 9, 1, 9, 1, 9, 1, 9, 1, 9, 1, 9}}) {
        // For a window of 12 split by 3; only the bounds are checked, as the exact value is not
        // worked out here.
        double h = last_of(run_closes("HurstExponent", {12, 3}, v));
        EXPECT_GE(h, 0.0);
        EXPECT_LE(h, 1.0);
    }
}

// A bin width that underflows to 0 (a tiny range split into many bins)
// would cast NaN and infinity to an integer; the quotient is settled first.
TEST(StatisticsTypes, ShannonEntropyGuardsItsBinIndex) {
    // The smallest positive double. Divided by 16777216 bins it rounds to 0, yet the two values
    // must still land in different bins: half the window in each gives exactly 1 bit.
    const double tiny = 4.9406564584124654e-324;
    EXPECT_EQ(last_of(run_closes("ShannonEntropy", {4, 16777216}, {0, tiny, 0, tiny})), 1.0);
    // A range beyond the double range.
    double h = last_of(run_closes("ShannonEntropy", {4, 8}, {-1.7e308, 1.7e308, 0, 1}));
    // The range 3.4e308 overflows to infinity. 3 is log2 of the 8 bins, the entropy's ceiling; a
    // NaN would fail both comparisons.
    EXPECT_GE(h, 0.0);
    EXPECT_LE(h, 3.0);
}

TEST(StatisticsTypes, SeasonalZScoreByLocalHour) {
    // Milliseconds, the unit of the bar times below.
    const int64_t day = 86400000;
    auto ind = make("SeasonalZScore", {0});
    // Returns at 10:00 on four days: +1%, +3%, +2%, then +4% scored against
    // the three before it (mean 2%, sample sd 1%).
    std::vector<double> closes = {100, 101, 104.03, 106.1106, 110.355024};
    Series s;
    for (std::size_t i = 0; i < closes.size(); ++i)
        s.push_back(step(*ind, flat_bar(closes[i], static_cast<int64_t>(i) * day + 10 * 3600000)));
    // The first bar yields no return, the second yields the first return with nothing to score
    // against, and the third has just one earlier return, too few for a sample deviation.
    EXPECT_FALSE(s[0].has_value());  // only a previous close
    EXPECT_FALSE(s[1].has_value());
    EXPECT_FALSE(s[2].has_value());
    ASSERT_TRUE(s[3].has_value());   // third return of the hour
    double r1 = 101 / 100.0 - 1, r2 = 104.03 / 101 - 1, r3 = 106.1106 / 104.03 - 1, r4 = 110.355024 / 106.1106 - 1;
    // With two returns the sample divisor n - 1 is 1, so no division is written. The scored return
    // r3 is not part of its own mean or deviation.
    double m12 = (r1 + r2) / 2, v12 = ((r1 - m12) * (r1 - m12) + (r2 - m12) * (r2 - m12));
    EXPECT_NEAR(*s[3], (r3 - m12) / std::sqrt(v12), 1e-9);
    double m = (r1 + r2 + r3) / 3;
    // Three earlier returns now, hence the divisor 2.
    double v = ((r1 - m) * (r1 - m) + (r2 - m) * (r2 - m) + (r3 - m) * (r3 - m)) / 2;
    EXPECT_NEAR(*s[4], (r4 - m) / std::sqrt(v), 1e-9);
    // Other hours keep their own statistics: a first return at 11:00 gives nothing.
    EXPECT_FALSE(step(*ind, flat_bar(120, 5 * day + 11 * 3600000)).has_value());
    // -1 ms falls in hour 23 of the day before; a zero previous close gives r = 0.
    auto late = make("SeasonalZScore", {0});
    std::vector<double> c2 = {0, 5, 5, 5};
    Series t;
    // Each bar is stamped 1 ms before a midnight, so all four share hour 23 and their returns
    // gather in one set of statistics.
    for (std::size_t i = 0; i < c2.size(); ++i) t.push_back(step(*late, flat_bar(c2[i], -1 + static_cast<int64_t>(i) * day)));
    // The deviation is 0 here, and the score must be 0 instead of 0 / 0.
    EXPECT_EQ(*t[3], 0.0);  // returns 0 (zero previous close), 0, 0: flat hour
}

TEST(StatisticsTypes, ParameterRefusals) {
    const std::string zero = "period must be greater than zero";
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string text;
    };
    // Rows with two bad parameters fix the order of the checks: RollingQuantile {1e-17, 5} reports
    // the period before the quantile, and SampleEntropy {3, 2, -1} the period before r_factor.
    // Likewise Skewness {1e-17} reports its minimum of 3, but JarqueBera {1e-17} the zero period.
    const Case cases[] = {
        {"StdDev", {16777217}, max},
        {"Variance", {1e-17}, zero},
        {"ZScore", {1e30}, max},
        {"Skewness", {2}, "invalid period: skewness needs period >= 3"},
        {"Skewness", {1e-17}, "invalid period: skewness needs period >= 3"},
        {"Kurtosis", {3}, "invalid period: kurtosis needs period >= 4"},
        {"Kurtosis", {16777217}, max},
        {"JarqueBera", {3}, "invalid period: Jarque-Bera needs period >= 4"},
        {"JarqueBera", {1e-17}, zero},
        {"StandardError", {2}, "invalid period: standard error needs period >= 3"},
        {"DetrendedStdDev", {1}, "invalid period: detrended stddev needs period >= 2"},
        {"DetrendedStdDev", {16777217}, max},
        {"LogReturn", {16777217}, max},
        {"RollingQuantile", {5, 1.0000001}, "invalid parameter: rolling quantile must be a finite value in [0.0, 1.0]"},
        {"RollingQuantile", {5, -0.0001}, "invalid parameter: rolling quantile must be a finite value in [0.0, 1.0]"},
        {"RollingQuantile", {1e-17, 5}, zero},
        {"RollingIqr", {16777217}, max},
        {"MedianAbsoluteDeviation", {1e-17}, zero},
        {"RollingPercentileRank", {16777217}, max},
        {"RollingMinMaxScaler", {1}, "invalid period: min-max scaler needs period >= 2"},
        {"ShannonEntropy", {1e-17, 10}, zero},
        {"ShannonEntropy", {10, 1}, "invalid period: Shannon entropy needs bins >= 2"},
        {"ShannonEntropy", {10, 16777217}, max},
        {"SampleEntropy", {3, 2, -1}, "invalid period: sample entropy needs period >= m + 2"},
        {"SampleEntropy", {5, 1e30, 0.2}, "invalid period: sample entropy needs period >= m + 2"},
        {"SampleEntropy", {10, 1e-17, 0.2}, zero},
        {"SampleEntropy", {10, 2, -0.0}, "invalid parameter: sample entropy r_factor must be finite and positive"},
        {"SampleEntropy", {100000, 2, 0.2}, max},  // one step would compare 5e9 pairs
        {"HurstExponent", {7, 4}, "invalid period: Hurst period must be >= 2 * chunks"},
        {"HurstExponent", {100, 1}, "invalid period: Hurst chunks must be >= 2"},
        {"HurstExponent", {1e30, 16777217}, max},
        {"HurstExponent", {2097152, 2}, max},  // period * chunks above 2^21
        {"Autocorrelation", {5, 5}, "invalid period: autocorrelation needs period > lag"},
        {"Autocorrelation", {5, 1e-17}, "invalid period: autocorrelation lag must be >= 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.name, c.params), std::string("invalid parameters for indicator ") + c.name + ": " + c.text);
    }
    // Values right at the limits: quantiles 0 and 1 are included, Hurst takes a period of exactly
    // 2 * chunks (8 and 4), and 1048576 * 2 is exactly 2^21.
    for (auto [name, params] : std::vector<std::pair<const char*, std::vector<double>>>{
             {"RollingQuantile", {5, 1.0}}, {"RollingQuantile", {5, 0.0}}, {"HurstExponent", {8, 4}},
             {"HurstExponent", {1048576, 2}}, {"SampleEntropy", {1000, 2, 0.2}}, {"ShannonEntropy", {1e30, 16777216}},
             {"Autocorrelation", {1e30, 1}}, {"SeasonalZScore", {2147483647}}, {"SeasonalZScore", {-720}}})
        EXPECT_EQ(refusal(name, params), "") << name;
}

// The statistics re-derived from their written rules, operation by
// operation, and compared bit for bit with the types.
struct LiteralMoments {  // shifted running moments with all four sums
    // The window, oldest first.
    std::vector<double> w;
    // Must stay the second member: the test below fills this struct by position, as {{}, n}.
    std::size_t period;
    // k is the shift; s1 to s4 are the sums of the first to fourth powers of x - k.
    double k = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    std::size_t since = 0;
    bool shift_set = false;
    void push(double x) {
        if (w.size() == period) {
            // Uses the same k as when the value was added, since k only changes along with a full
            // re-summing. Otherwise the removal would not cancel the addition.
            double d = w.front() - k;
            w.erase(w.begin());
            s1 -= d;
            s2 -= d * d;
            // Cubes are grouped as d * (d * d) wherever they are summed; (d * d) * d can round
            // differently and spoil an exact match.
            s3 -= d * (d * d);
            s4 -= (d * d) * (d * d);
        }
        w.push_back(x);
        if (!shift_set) {
            k = x;
            shift_set = true;
        }
        double d = x - k;
        s1 += d;
        s2 += d * d;
        s3 += d * (d * d);
        s4 += (d * d) * (d * d);
        // First true on the push that fills the window, then every period pushes. The sums are
        // then rebuilt around the window mean, which clears accumulated rounding.
        if (++since >= period) {
            double t = 0.0;
            for (double v : w) t += v;
            k = t / static_cast<double>(w.size());
            s1 = s2 = s3 = s4 = 0.0;
            for (double v : w) {
                double e = v - k;
                s1 += e;
                s2 += e * e;
                s3 += e * (e * e);
                s4 += (e * e) * (e * e);
            }
            since = 0;
        }
    }
};

// Turns a missing value into NaN, which equals nothing, so the comparison fails instead of reading
// an empty optional.
double bits_or_nan(const std::optional<double>& v) { return v ? *v : std::nan(""); }

TEST(StatisticsTypes, BitForBitWithTheWrittenRules) {
    std::vector<double> v = wavy_closes(300);
    // Every window of 7 holds exactly one index divisible by 7, so each mixes one small,
    // sign-flipped value with six ordinary ones.
    for (std::size_t i = 0; i < v.size(); i += 7) v[i] = -v[i] * 1e-3;  // signs and scales vary
    const std::size_t n = 7;
    const double nf = 7.0;
    Series sd = run_closes("StdDev", {7}, v), var = run_closes("Variance", {7}, v), z = run_closes("ZScore", {7}, v),
           cv = run_closes("CoefficientOfVariation", {7}, v), sk = run_closes("Skewness", {7}, v),
           ku = run_closes("Kurtosis", {7}, v), jb = run_closes("JarqueBera", {7}, v),
           se = run_closes("StandardError", {7}, v), dt = run_closes("DetrendedStdDev", {7}, v),
           ac = run_closes("Autocorrelation", {7, 2}, v), pr = run_closes("RollingPercentileRank", {7}, v),
           mm = run_closes("RollingMinMaxScaler", {7}, v), sh = run_closes("ShannonEntropy", {7, 3}, v),
           sa = run_closes("SampleEntropy", {7, 2, 0.5}, v);
    LiteralMoments lm{{}, n};
    for (std::size_t t = 0; t < v.size(); ++t) {
        // Must run for every input, warm-up included, so it stands before the skip.
        lm.push(v[t]);
        if (t + 1 < n) continue;
        SCOPED_TRACE(t);
        std::vector<double> w(v.begin() + static_cast<std::ptrdiff_t>(t + 1 - n), v.begin() + static_cast<std::ptrdiff_t>(t + 1));
        // Moments (divisor n) from the shifted sums.
        double m1 = lm.s1 / nf;
        // The variance about the mean, from moments about k: the mean square less the squared
        // mean. The shift drops out.
        double pv = lm.s2 / nf - m1 * m1;
        // Rounding can leave a tiny negative result. Written as a negation, the test also catches
        // NaN, and the exact comparisons with 0 below depend on it.
        if (!(pv > 0.0)) pv = 0.0;
        double mean = lm.k + m1;
        double m2 = lm.s2 / nf, m3 = lm.s3 / nf, m4 = lm.s4 / nf;
        EXPECT_EQ(bits_or_nan(var[t]), pv);
        EXPECT_EQ(bits_or_nan(sd[t]), std::sqrt(pv));
        EXPECT_EQ(bits_or_nan(z[t]), pv == 0.0 ? 0.0 : (v[t] - mean) / std::sqrt(pv));
        EXPECT_EQ(bits_or_nan(cv[t]), pv == 0.0 || mean == 0.0 ? 0.0 : std::sqrt(pv) / mean);
        // The third central moment from the shifted ones. For deviations 0, 0, 3: m1 = 1, m2 = 3,
        // m3 = 9, so 9 - 9 + 2 = 2, the same as (-1 - 1 + 8) / 3.
        EXPECT_EQ(bits_or_nan(sk[t]), pv == 0.0 ? 0.0 : (m3 - 3 * m1 * m2 + 2 * m1 * m1 * m1) / (pv * std::sqrt(pv)));
        // For the same deviations m4 = 27, so 27 - 36 + 18 - 3 = 6, the same as (1 + 1 + 16) / 3.
        EXPECT_EQ(bits_or_nan(ku[t]),
                  pv == 0.0 ? 0.0 : (m4 - 4 * m1 * m3 + 6 * (m1 * m1) * m2 - 3 * ((m1 * m1) * (m1 * m1))) / (pv * pv) - 3);
        // Jarque-Bera from the window.
        double total = -0.0;
        // The sum starts from -0.0, the exact neutral element of addition: starting from 0.0 would
        // turn a sum of negative zeros positive.
        for (double x : w) total += x;
        double mu = total / nf, c2 = 0, c3 = 0, c4 = 0;
        for (double x : w) {
            double d = x - mu;
            c2 += d * d;
            c3 += d * (d * d);
            c4 += (d * d) * (d * d);
        }
        c2 /= nf, c3 /= nf, c4 /= nf;
        // With c2 = 0 these are NaN, but the check for c2 below then picks 0 and ignores them.
        double S = c3 / (c2 * std::sqrt(c2)), K = c4 / (c2 * c2) - 3;
        EXPECT_EQ(bits_or_nan(jb[t]), c2 == 0.0 ? 0.0 : (nf / 6) * (S * S + 0.25 * K * K));
        // The residuals of the fitted line.
        double xbar = (nf - 1) * 0.5, y0 = w[0], sy = 0.0;
        // Summed relative to the first value, which keeps the terms small; a common offset does
        // not affect the residuals.
        for (double y : w) sy += y - y0;
        double ybar = sy / nf;
        double a = (nf + -1.0) * nf, b = a * 0.5;
        // The sum of squared distances of x from its mean. For n = 7: (637 - 441) / 7 = 28, which
        // is 2 * (9 + 4 + 1).
        double sxx = (a * (nf + nf + -1.0) / 6.0 * nf - b * b) / nf;
        double num = 0.0;
        for (std::size_t i = 0; i < n; ++i) num += (static_cast<double>(i) - xbar) * ((w[i] - y0) - ybar);
        double slope = num / sxx, ssr = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double e = (w[i] - y0) - ybar - slope * (static_cast<double>(i) - xbar);
            ssr += e * e;
        }
        // The same residual sum serves both types: divided by n - 2 here, as the line uses up two
        // parameters, and by n for DetrendedStdDev.
        EXPECT_EQ(bits_or_nan(se[t]), std::sqrt(ssr / (nf - 2)));
        EXPECT_EQ(bits_or_nan(dt[t]), std::sqrt(ssr / nf));
        // Autocorrelation at lag 2.
        double den = 0.0, an = 0.0;
        for (double x : w) den += (x - mu) * (x - mu);
        // Only n - 2 = 5 pairs have a partner two steps on, while the denominator covers all 7
        // values, so the ratio is not rescaled for the missing pairs.
        for (std::size_t i = 0; i + 2 < n; ++i) an += (w[i] - mu) * (w[i + 2] - mu);
        EXPECT_EQ(bits_or_nan(ac[t]), den == 0.0 ? 0.0 : an / den);
        // Percentile rank and min-max scaling.
        double below = 0, equal = 0, lo = w[0], hi = w[0];
        for (double x : w) {
            // The comparison adds 0 or 1. The newest value is in the window and equals itself, so
            // a lone maximum scores (6 + 0.5) / 7 * 100.
            below += x < v[t];
            equal += x == v[t];
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        EXPECT_EQ(bits_or_nan(pr[t]), (below + equal / 2) / nf * 100.0);
        EXPECT_EQ(bits_or_nan(mm[t]), hi - lo > 0.0 ? (v[t] - lo) / (hi - lo) : 0.5);
        // Shannon entropy over 3 bins, bins summed in ascending order.
        double width = (hi - lo) / 3.0, counts[3] = {0, 0, 0}, h = 0.0;
        // The maximum gives a quotient of about 3 and is held in bin 2. The order of the arguments
        // to std::max matters: for a NaN quotient, from a flat window's 0 / 0, it returns the
        // first, 0.0, so no NaN is cast.
        for (double x : w) counts[std::min<std::size_t>(2, static_cast<std::size_t>(std::max(0.0, (x - lo) / width)))] += 1;
        // Empty bins are skipped, because 0 * log2(0) is NaN.
        for (double c : counts)
            if (c > 0) h += (c / nf) * std::log2(c / nf);
        EXPECT_EQ(bits_or_nan(sh[t]), hi <= lo ? 0.0 : -h);
        // Sample entropy, m 2.
        double sv = 0.0;
        for (double x : w) sv += (x - mu) * (x - mu);
        // The matching tolerance is r_factor, 0.5, times the divisor-n deviation.
        double r = std::sqrt(sv / nf) * 0.5;
        double B = 0, A = 0;
        // Starting points stop at n - 3 so that each pair of values also has a following third. B
        // and A are therefore counted over the same pairs, 10 of them for n = 7.
        for (std::size_t i = 0; i < n - 2; ++i)
            for (std::size_t j = i + 1; j < n - 2; ++j)
                if (std::fabs(w[i] - w[j]) <= r && std::fabs(w[i + 1] - w[j + 1]) <= r) {
                    B += 1;
                    // Counted only for pairs already in B, so A never exceeds B and -log(A / B) is
                    // not negative.
                    A += std::fabs(w[i + 2] - w[j + 2]) <= r;
                }
        // With no match at length 2 the result is 0. With matches but none at length 3, log(B)
        // stands in for the infinite -log(0), the value that A = 1 would give.
        EXPECT_EQ(bits_or_nan(sa[t]), B == 0 ? 0.0 : A == 0 ? std::log(B) : -std::log(A / B));
    }
}
}  // namespace
}  // namespace zorvik
