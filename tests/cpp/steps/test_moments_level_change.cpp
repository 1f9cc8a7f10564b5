// The rolling moments across changes of price level, against exact rational
// arithmetic: every window's power sums are taken exactly in big integers
// (each double is an integer times a power of two), and the statistics are
// read from them with one rounding at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../indicators/type_helpers.h"
#include "zorvik/math/lanes.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik {
namespace {

using namespace zorvik::testing;

// A signed integer of any size: magnitude in base 2^32, least significant
// limb first, no leading zero limbs.
class BigInt {
public:
    // Zero is the empty limb vector with neg_ false; the tests for zero look only at whether mag_
    // is empty, so no operation may leave a zero limb on top.
    BigInt() = default;
    static BigInt of(int64_t v) {
        BigInt r;
        r.neg_ = v < 0;
        // The magnitude is formed in unsigned arithmetic because negating INT64_MIN as a signed
        // value would overflow; here it gives 2^63 as wanted.
        uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        while (m) {
            r.mag_.push_back(static_cast<uint32_t>(m));
            m >>= 32;
        }
        return r;
    }
    // m * 2^shift, shift >= 0.
    static BigInt shifted(int64_t m, int shift) {
        BigInt r = of(m);
        // Zero returns early, since the low zero limbs put in below would make it a non-empty
        // magnitude and break the form that stands for zero.
        if (r.mag_.empty()) return r;
        // Whole limbs of the shift become zero limbs at the low end, and the rest is a shift
        // within limbs: a shift of 70 gives two zero limbs and bits = 6.
        std::vector<uint32_t> out(static_cast<std::size_t>(shift / 32), 0u);
        const int bits = shift % 32;
        uint32_t carry = 0;
        for (uint32_t limb : r.mag_) {
            out.push_back(static_cast<uint32_t>((static_cast<uint64_t>(limb) << bits) | carry));
            // The bits pushed out of this limb become the low bits of the next one. With bits = 6,
            // a limb of 0xFFFFFFFF stores 0xFFFFFFC0 and carries 0x3F.
            carry = bits ? static_cast<uint32_t>(static_cast<uint64_t>(limb) >> (32 - bits)) : 0u;
        }
        if (carry) out.push_back(carry);
        r.mag_ = out;
        return r;
    }

    friend BigInt operator+(const BigInt& a, const BigInt& b) {
        // Equal signs add magnitudes; otherwise the smaller magnitude is taken from the larger,
        // which also gives the sign, so sub_mag's precondition holds in both calls below. Equal
        // magnitudes of opposite sign cancel to an empty vector, and signed_mag drops the sign.
        if (a.neg_ == b.neg_) return signed_mag(add_mag(a.mag_, b.mag_), a.neg_);
        if (cmp_mag(a.mag_, b.mag_) >= 0) return signed_mag(sub_mag(a.mag_, b.mag_), a.neg_);
        return signed_mag(sub_mag(b.mag_, a.mag_), b.neg_);
    }
    friend BigInt operator-(const BigInt& a, const BigInt& b) {
        BigInt nb = b;
        // Zero keeps neg_ false, so the sign flips only for a non-zero value.
        if (!nb.mag_.empty()) nb.neg_ = !nb.neg_;
        return a + nb;
    }
    friend BigInt operator*(const BigInt& a, const BigInt& b) {
        if (a.mag_.empty() || b.mag_.empty()) return BigInt();
        std::vector<uint32_t> out(a.mag_.size() + b.mag_.size(), 0u);
        for (std::size_t i = 0; i < a.mag_.size(); ++i) {
            uint64_t carry = 0;
            for (std::size_t j = 0; j < b.mag_.size(); ++j) {
                // This cannot overflow: the largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is
                // exactly 2^64 - 1.
                uint64_t t = static_cast<uint64_t>(a.mag_[i]) * b.mag_[j] + out[i + j] + carry;
                out[i + j] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
            // The row's last carry goes just above the limbs it has written. The index stays
            // inside out, because a product never needs more limbs than its two factors have
            // together.
            for (std::size_t k = i + b.mag_.size(); carry; ++k) {
                uint64_t t = static_cast<uint64_t>(out[k]) + carry;
                out[k] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
        }
        // The top limb of out may still be zero, as in 2 * 3, which fills one limb of two;
        // signed_mag trims it.
        return signed_mag(out, a.neg_ != b.neg_);
    }

    // The nearest double but for the last bit or so (the top 64 bits, rounded
    // once), plenty against a 1e-9 tolerance.
    double to_double() const {
        if (mag_.empty()) return 0.0;
        const std::size_t top = mag_.size() - 1;
        uint64_t hi = mag_[top];
        int exp = static_cast<int>(top) * 32;
        if (top >= 1) {
            hi = (hi << 32) | mag_[top - 1];
            exp -= 32;
        }
        double v = std::ldexp(static_cast<double>(hi), exp);
        // The top limb may be as small as 1, and then the top two limbs hold only 33 significant
        // bits, fewer than a double's 53. The third limb makes up for that; limbs below it are
        // dropped. For 2^64 the limbs are 0, 0, 1: hi is 2^32, exp is 32, and the third limb adds
        // nothing.
        if (top >= 2) v += std::ldexp(static_cast<double>(mag_[top - 2]), exp - 32);
        return neg_ ? -v : v;
    }

private:
    // Results of addition and multiplication pass through here to regain the normal form: zero
    // limbs on top are removed and a zero result loses its sign.
    static BigInt signed_mag(std::vector<uint32_t> m, bool neg) {
        while (!m.empty() && m.back() == 0) m.pop_back();
        BigInt r;
        r.mag_ = std::move(m);
        r.neg_ = neg && !r.mag_.empty();
        return r;
    }
    static int cmp_mag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        // Comparing lengths first is valid only because magnitudes carry no zero limbs on top;
        // otherwise a padded 1 would rank above a plain 5.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        for (std::size_t i = a.size(); i-- > 0;)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
    static std::vector<uint32_t> add_mag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        std::vector<uint32_t> out;
        uint64_t carry = 0;
        // The loop runs on while a carry is left, so 0xFFFFFFFF + 1 grows to the two limbs 0, 1.
        for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
            uint64_t t = carry + (i < a.size() ? a[i] : 0u) + (i < b.size() ? b[i] : 0u);
            out.push_back(static_cast<uint32_t>(t));
            carry = t >> 32;
        }
        return out;
    }
    static std::vector<uint32_t> sub_mag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {  // |a| >= |b|
        std::vector<uint32_t> out(a.size());
        int64_t borrow = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // A negative difference borrows 2^32 from the next limb. For 2^32 - 1 the low limb
            // gives 0 - 1 = -1, stored as 0xFFFFFFFF with a borrow, and the high limb gives 1 - 0
            // - 1 = 0, which signed_mag later trims. With |a| >= |b| no borrow is left at the end.
            int64_t t = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0u) - borrow;
            borrow = t < 0;
            out[i] = static_cast<uint32_t>(t + (borrow << 32));
        }
        return out;
    }

    std::vector<uint32_t> mag_;
    bool neg_ = false;
};

// The values of a window as integers M_i with x_i = M_i * 2^e, one e for all.
struct Scaled {
    // In window order, so m.back() is the newest value.
    std::vector<BigInt> m;
    int e = 0;
};
// Each double is split into a 53-bit integer and an exponent, and then brought to the smallest
// exponent found, which keeps the shifts at zero or above. For 1.0 and 3.0 the parts are 2^52 with
// e = -52 and 3 * 2^51 with e = -51, so e becomes -52 and the integers 2^52 and 3 * 2^52. The
// values must be finite, as a NaN or an infinity has no such integer.
Scaled scaled(const std::vector<double>& xs) {
    int emin = 1 << 20;
    std::vector<std::pair<int64_t, int>> parts;
    for (double x : xs) {
        int ex = 0;
        const double f = std::frexp(x, &ex);
        parts.emplace_back(static_cast<int64_t>(std::ldexp(f, 53)), ex - 53);  // exact
        emin = std::min(emin, ex - 53);
    }
    Scaled s;
    s.e = emin;
    for (auto [m, e] : parts) s.m.push_back(BigInt::shifted(m, e - emin));
    return s;
}

// Exact power sums of one side of a window.
struct Sums {
    // The k-th sum is in units of 2^(k * e), so a result read from it must be scaled by the
    // matching power.
    BigInt s1, s2, s3, s4;
    int e = 0;
};
Sums sums_of(const Scaled& v) {
    Sums s;
    s.e = v.e;
    for (const BigInt& m : v.m) {
        const BigInt m2 = m * m;
        s.s1 = s.s1 + m;
        s.s2 = s.s2 + m2;
        s.s3 = s.s3 + m2 * m;
        s.s4 = s.s4 + m2 * m2;
    }
    return s;
}

// Population statistics of one window, each rounded once from exact values.
struct Exact {
    double mean, var, stddev, z, skew, kurt, slope;  // slope: least-squares line over positions 0 .. n - 1
};
// The central moments are formed as integers, multiplied by powers of n to avoid division, so the
// cancellation between large sums costs no precision; rounding starts only at to_double. The
// window needs at least two values, or the slope divides zero by zero.
Exact exact_moments(const std::vector<double>& xs) {
    const Scaled v = scaled(xs);
    const Sums s = sums_of(v);
    const int64_t n = static_cast<int64_t>(xs.size());
    const BigInt N = BigInt::of(n);
    // For 1, 2, 3, 4 taken as plain integers, the sums are 10 and 30, so a = 4 * 30 - 10 * 10 = 20
    // and the variance is 20 / 16 = 1.25.
    const BigInt a = N * s.s2 - s.s1 * s.s1;  // n^2 var / 2^(2e)
    // This is n^3 times the third central moment. For 1, 2, 3, 4 it is 1600 - 3600 + 2000 = 0, as
    // symmetry demands.
    const BigInt b = N * N * s.s3 - BigInt::of(3) * N * s.s1 * s.s2 + BigInt::of(2) * s.s1 * s.s1 * s.s1;
    // This is n^4 times the fourth central moment. For 1, 2, 3, 4 it is 22656 - 64000 + 72000 -
    // 30000 = 656, and 656 / 256 = 2.5625.
    const BigInt c = N * N * N * s.s4 - BigInt::of(4) * N * N * s.s1 * s.s3 +
                     BigInt::of(6) * N * s.s1 * s.s1 * s.s2 - BigInt::of(3) * s.s1 * s.s1 * s.s1 * s.s1;
    const double nf = static_cast<double>(n);
    const double ad = a.to_double();
    Exact r{};
    r.mean = std::ldexp(s.s1.to_double() / nf, s.e);
    // The variance is in squared units and so takes twice the exponent, while the mean, deviation
    // and slope take it once. In z, skew and kurt the power of two cancels.
    r.var = std::ldexp(ad / (nf * nf), 2 * s.e);
    r.stddev = std::ldexp(std::sqrt(ad) / nf, s.e);
    // slope = (n sum(i y_i) - sum(i) sum(y)) / (n sum(i^2) - sum(i)^2)
    BigInt siy;
    for (std::size_t i = 0; i < v.m.size(); ++i) siy = siy + BigInt::of(static_cast<int64_t>(i)) * v.m[i];
    // Closed forms for the sums of positions and of their squares; for n = 4 they are 6 and 14,
    // which makes the slope's denominator 4 * 14 - 36 = 20.
    const BigInt si = BigInt::of(n * (n - 1) / 2), sii = BigInt::of((n - 1) * n * (2 * n - 1) / 6);
    r.slope = std::ldexp((N * siy - si * s.s1).to_double() / (N * sii - si * si).to_double(), s.e);
    // Comparing with 0.0 is exact, since a is an integer that is zero just when the values are
    // equal. The mean is already set; z, skew and kurt keep their initial zeros instead of
    // dividing by zero.
    if (ad == 0.0) return r;  // a flat window: every statistic 0
    r.z = (N * v.m.back() - s.s1).to_double() / std::sqrt(ad);
    r.skew = b.to_double() / (ad * std::sqrt(ad));
    // The 3 of the excess kurtosis is subtracted in integers, before rounding. For 1, 2, 3, 4 this
    // gives (656 - 1200) / 400 = -1.36.
    r.kurt = (c - BigInt::of(3) * a * a).to_double() / (ad * ad);
    return r;
}

// Population pair moments of one window.
struct ExactPair {
    double var_x, var_y, cov, mean_x, mean_y, corr;
};
// Each side keeps its own exponent, so very different levels do not inflate each other's integers,
// and the covariance is scaled by the sum of the two. ys must be at least as long as xs, whose
// length sets n.
ExactPair exact_pair(const std::vector<double>& xs, const std::vector<double>& ys) {
    const Scaled vx = scaled(xs), vy = scaled(ys);
    const Sums sx = sums_of(vx), sy = sums_of(vy);
    BigInt sxy;
    for (std::size_t i = 0; i < xs.size(); ++i) sxy = sxy + vx.m[i] * vy.m[i];
    const BigInt N = BigInt::of(static_cast<int64_t>(xs.size()));
    const double ax = (N * sx.s2 - sx.s1 * sx.s1).to_double(), ay = (N * sy.s2 - sy.s1 * sy.s1).to_double();
    const double cxy = (N * sxy - sx.s1 * sy.s1).to_double();
    const double nf = static_cast<double>(xs.size()), n2 = nf * nf;
    ExactPair r{};
    r.var_x = std::ldexp(ax / n2, 2 * sx.e);
    r.var_y = std::ldexp(ay / n2, 2 * sy.e);
    r.cov = std::ldexp(cxy / n2, sx.e + sy.e);
    r.mean_x = std::ldexp(sx.s1.to_double() / nf, sx.e);
    r.mean_y = std::ldexp(sy.s1.to_double() / nf, sy.e);
    // A flat side gives a correlation of 0 rather than 0 / 0. For 1, 2, 3 against 2, 4, 6 the
    // terms are ax = 6, ay = 24 and cxy = 12, and 12 / sqrt(144) = 1.
    r.corr = ax == 0.0 || ay == 0.0 ? 0.0 : cxy / (std::sqrt(ax) * std::sqrt(ay));
    return r;
}

// Checks the reference itself on windows small enough to work out by hand, since the tests below
// measure the rolling code against it.
TEST(ExactRationals, AgreeWithHandSums) {
    // 1, 2, 3, 4 and 0.1 (not a dyadic number: its double is used exactly).
    const Exact e = exact_moments({1.0, 2.0, 3.0, 4.0});
    EXPECT_EQ(e.mean, 2.5);
    EXPECT_EQ(e.var, 1.25);
    EXPECT_DOUBLE_EQ(e.z, 1.5 / std::sqrt(1.25));
    EXPECT_EQ(e.skew, 0.0);
    EXPECT_DOUBLE_EQ(e.kurt, (2.5625 / (1.25 * 1.25)) - 3.0);
    const Exact f = exact_moments({0.1, 0.1, 0.1});
    // Exactly zero, because n times the sum of squares and the square of the sum are both 9 * M^2
    // in integers, although 0.1 has no exact double.
    EXPECT_EQ(f.var, 0.0);
    EXPECT_DOUBLE_EQ(f.mean, 0.1);
    const ExactPair p = exact_pair({1.0, 2.0, 3.0}, {2.0, 4.0, 6.0});
    EXPECT_DOUBLE_EQ(p.corr, 1.0);
    EXPECT_DOUBLE_EQ(p.cov, 4.0 / 3.0);
}

// The close plays x and the reference plays y. The candle is a local, so the pointer to it holds
// only for the duration of the update call.
std::optional<double> step_pair(StreamingIndicator& ind, double close, double reference) {
    const Candle c = flat_bar(close);
    StepInput in;
    in.candle = &c;
    in.reference = reference;
    return ind.update(in);
}

// A random walk with relative steps of about 1%, whose level is multiplied
// by the factor of each (step, factor) jump from that step on.
std::vector<double> walk_with_jumps(std::size_t n, double start, uint64_t seed,
                                    const std::vector<std::pair<std::size_t, double>>& jumps) {
    // The seed must not be zero: the shifts and xors below would then keep the state at zero and
    // each step would be the same.
    uint64_t s = seed;
    auto rnd = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits, scaled to [0, 1), convert to a double without rounding.
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    };
    std::vector<double> out;
    // The jumps gather in scale, apart from level, so the same seed draws the same relative steps
    // whatever the jumps are.
    double level = start, scale = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Jumps are applied before the value is stored, so index at is the first value on the new
        // level. Factors compound: five of 0.1 make 1e-5.
        for (auto [at, factor] : jumps)
            if (at == i) scale *= factor;
        level *= 1.0 + (rnd() - 0.5) * 0.02;
        out.push_back(level * scale);
    }
    return out;
}

// |got - want| within tol of the scale (the exact value's magnitude, or 1
// for the dimensionless statistics that may be near 0).
::testing::AssertionResult near(double got, double want, double scale, double tol = 1e-9) {
    // With a scale of 0 only an exact match passes, and a NaN result fails because the comparison
    // is false.
    if (std::fabs(got - want) <= tol * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", exact " << want << ", relative error "
                                         << std::fabs(got - want) / scale;
}

// Jump steps are zero-based indices into the walk, with the factors that walk_with_jumps applies
// there.
struct LevelCase {
    const char* name;
    std::vector<std::pair<std::size_t, double>> x_jumps, y_jumps;
    double x_start, y_start;
};

const std::vector<LevelCase>& level_cases() {
    static const std::vector<LevelCase> cases = {
        {"down 1e5", {{150, 1e-5}}, {{170, 1e-5}}, 100.0, 50.0},
        {"up 1e5", {{150, 1e5}}, {{130, 1e5}}, 0.001, 0.0012345678},
        {"down then back up", {{100, 1e-5}, {220, 1e5}}, {{100, 1e5}, {220, 1e-5}}, 153.3646281234, 0.1},
        {"gradual slide of 1e5", {{100, 0.1}, {103, 0.1}, {106, 0.1}, {109, 0.1}, {112, 0.1}}, {}, 153.3646281234,
         0.1},
        {"no jump", {}, {}, 153.3646281234, 0.0012345678},
    };
    return cases;
}

// StdDev, ZScore, Skewness and Kurtosis at every step after a change of
// level, each within 1e-9 (relative, or of 1 for a statistic near zero); the
// regression line's slope and newest value within 1e-9 of the window's
// spread.
TEST(MomentsAcrossLevelChanges, SingleSeriesStatisticsStayExact) {
    for (const LevelCase& c : level_cases()) {
        const std::vector<double> xs = walk_with_jumps(340, c.x_start, 0x2545F4914F6CDD1Dull, c.x_jumps);
        for (std::size_t n : {5u, 30u, 100u}) {
            SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(n));
            const double p = static_cast<double>(n);
            const Series sd = run_closes("StdDev", {p}, xs), z = run_closes("ZScore", {p}, xs);
            const Series sk = run_closes("Skewness", {p}, xs), ku = run_closes("Kurtosis", {p}, xs);
            const Series slope = run_closes("LinRegSlope", {p}, xs), line = run_closes("LinearRegression", {p}, xs);
            int failures = 0;
            // Starts at the first full window. Failures are counted per case and period, so one
            // broken statistic does not flood the log.
            for (std::size_t i = n - 1; i < xs.size() && failures < 3; ++i) {
                const std::vector<double> w(xs.begin() + static_cast<std::ptrdiff_t>(i + 1 - n),
                                            xs.begin() + static_cast<std::ptrdiff_t>(i + 1));
                const Exact e = exact_moments(w);
                // Must come before the checks below, which dereference these values.
                ASSERT_TRUE(sd[i] && z[i] && sk[i] && ku[i] && slope[i] && line[i]) << "step " << i;
                // A least-squares line passes through the mean at the middle position (n - 1) / 2,
                // so its newest point lies slope * (n - 1) / 2 above the mean. For 1, 2, 3, 4 that
                // is 2.5 + 1 * 3 * 0.5 = 4.
                const double line_exact = e.mean + e.slope * (p - 1.0) * 0.5;
                // The slope and the line are measured against the window's spread, not their own
                // size, because a slope can be near zero in a window that still varies.
                const auto ok = {near(*sd[i], e.stddev, e.stddev) << " StdDev at step " << i,
                                 near(*z[i], e.z, std::max(1.0, std::fabs(e.z))) << " ZScore at step " << i,
                                 near(*sk[i], e.skew, std::max(1.0, std::fabs(e.skew))) << " Skewness at step " << i,
                                 near(*ku[i], e.kurt, std::max(1.0, std::fabs(e.kurt))) << " Kurtosis at step " << i,
                                 near(*slope[i], e.slope, e.stddev / p) << " LinRegSlope at step " << i,
                                 near(*line[i], line_exact, e.stddev) << " LinearRegression at step " << i};
                for (const auto& r : ok)
                    if (!r) {
                        ADD_FAILURE() << r.message();
                        ++failures;
                    }
            }
        }
    }
}

// The pair moments and PearsonCorrelation across changes of level of either
// series.
TEST(MomentsAcrossLevelChanges, PairMomentsStayExact) {
    for (const LevelCase& c : level_cases()) {
        const std::vector<double> xs = walk_with_jumps(340, c.x_start, 0x2545F4914F6CDD1Dull, c.x_jumps);
        // Another seed than for xs, so the two walks do not move in step.
        const std::vector<double> ys = walk_with_jumps(340, c.y_start, 0x9E3779B97F4A7C15ull, c.y_jumps);
        for (std::size_t n : {5u, 30u, 100u}) {
            SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(n));
            // One object takes the whole series, so whatever it carries from before a jump is
            // still in play after it.
            PairMoments m(n);
            IndicatorPtr pearson = make("PearsonCorrelation", {static_cast<double>(n)});
            ASSERT_TRUE(pearson);
            int failures = 0;
            for (std::size_t i = 0; i < xs.size() && failures < 3; ++i) {
                m.push(xs[i], ys[i]);
                const std::optional<double> corr = step_pair(*pearson, xs[i], ys[i]);
                // Both objects have been fed by now, as they need the warm-up values too; the skip
                // also keeps the unsigned i + 1 - n below from wrapping.
                if (i + 1 < n) continue;
                const std::vector<double> wx(xs.begin() + static_cast<std::ptrdiff_t>(i + 1 - n),
                                             xs.begin() + static_cast<std::ptrdiff_t>(i + 1));
                const std::vector<double> wy(ys.begin() + static_cast<std::ptrdiff_t>(i + 1 - n),
                                             ys.begin() + static_cast<std::ptrdiff_t>(i + 1));
                const ExactPair e = exact_pair(wx, wy);
                const PairStats s = m.stats();
                ASSERT_TRUE(corr) << "step " << i;
                // The covariance may be near zero while both sides vary, so its error is measured
                // against the product of the deviations, the largest size it can have.
                const double sd_xy = std::sqrt(e.var_x) * std::sqrt(e.var_y);
                const auto ok = {near(s.var_x, e.var_x, e.var_x) << " var_x at step " << i,
                                 near(s.var_y, e.var_y, e.var_y) << " var_y at step " << i,
                                 near(s.cov, e.cov, sd_xy) << " cov at step " << i,
                                 near(s.mean_x, e.mean_x, e.mean_x) << " mean_x at step " << i,
                                 near(s.mean_y, e.mean_y, e.mean_y) << " mean_y at step " << i,
                                 near(*corr, e.corr, 1.0) << " PearsonCorrelation at step " << i};
                for (const auto& r : ok)
                    if (!r) {
                        ADD_FAILURE() << r.message();
                        ++failures;
                    }
            }
        }
    }
}

// The plain lanes (the fallback for compilers without vector extensions)
// give the same bits as the lanes the build uses, through level changes,
// early and periodic re-bases, and flat stretches of either side.
TEST(MomentsAcrossLevelChanges, PlainLanesGiveTheSameBits) {
    // Comparing bit patterns tells -0.0 from 0.0, which == would treat as equal.
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    for (const LevelCase& c : level_cases()) {
        std::vector<double> xs = walk_with_jumps(340, c.x_start, 0x2545F4914F6CDD1Dull, c.x_jumps);
        std::vector<double> ys = walk_with_jumps(340, c.y_start, 0x9E3779B97F4A7C15ull, c.y_jumps);
        // Flat stretches: x alone, both, y alone, with zeros of both signs.
        std::fill(xs.begin() + 40, xs.begin() + 80, xs[40]);
        // Together with the fill above, x alone is flat over 40 to 59, both over 60 to 79, and y
        // alone over 80 to 89. The 30 zeros just fill the longest window, once, at step 89; both
        // sides fill their windows together only for the periods 2 and 5.
        std::fill(ys.begin() + 60, ys.begin() + 90, 0.0);
        // The comparison ignores the sign of zero, so mixing in -0.0 keeps the stretch flat by
        // value while changing its bits.
        for (std::size_t i = 60; i < 90; i += 3) ys[i] = -0.0;
        std::fill(ys.begin() + 250, ys.begin() + 300, ys[250]);
        for (std::size_t n : {2u, 5u, 30u}) {
            SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(n));
            BasicPairMoments<PlainLanes> plain(n);
            PairMoments built(n);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                plain.push(xs[i], ys[i]);
                built.push(xs[i], ys[i]);
                if (i + 1 < n) continue;
                const PairStats a = plain.stats(), b = built.stats();
                ASSERT_EQ(bits(a.var_x), bits(b.var_x)) << "var_x at step " << i;
                ASSERT_EQ(bits(a.var_y), bits(b.var_y)) << "var_y at step " << i;
                ASSERT_EQ(bits(a.cov), bits(b.cov)) << "cov at step " << i;
                ASSERT_EQ(bits(a.mean_x), bits(b.mean_x)) << "mean_x at step " << i;
                ASSERT_EQ(bits(a.mean_y), bits(b.mean_y)) << "mean_y at step " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zorvik
