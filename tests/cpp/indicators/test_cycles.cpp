// The cycles family: the Hilbert-transform cycle measures (HtPhasor,
// HilbertDominantCycle, AdaptiveCycle, HtDcPhase, SineWave, HtTrendMode), then the
// recursive filters, normalising transforms and cycle oscillators of the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <malloc.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../failing_allocations.h"
#include "../under_asan.h"
#include "type_helpers.h"
#include "zorvik/factory.h"
#include "zorvik/steps/hilbert.h"
#include "zorvik/steps/roofing.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik {
namespace {

namespace hilbert_measures {
constexpr double kPi = 3.141592653589793;

using testing::make;

// Open, high, low and close all get the same number, so the result does not depend on which price
// an indicator reads. The candle is a local that the input only points to, so it is valid for this
// one update call.
std::optional<double> feed(StreamingIndicator& ind, double close) {
    Candle c;
    c.open = c.high = c.low = c.close = close;
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

// Keeps one entry per close, with an empty optional where no value came, so index k always belongs
// to close k + 1. The warm-up and comparison loops rely on that alignment.
std::vector<std::optional<double>> run(StreamingIndicator& ind, const std::vector<double>& xs) {
    std::vector<std::optional<double>> out;
    for (double x : xs) out.push_back(feed(ind, x));
    return out;
}

// A drifting price with a 20-bar cycle, then a slower 33-bar one.
std::vector<double> cycle_series(std::size_t n) {
    std::vector<double> xs;
    for (std::size_t k = 0; k < n; ++k) {
        double t = static_cast<double>(k);
        // The period changes halfway while t keeps counting from zero, so the phase jumps as well.
        // With n = 240, close k = 120 ends six whole 20-bar turns (sine 0) but lies 3.64 turns
        // into the 33-bar wave, which moves the price by about -3. The measures must follow this
        // break too.
        double period = k < n / 2 ? 20.0 : 33.0;
        xs.push_back(100.0 + 0.03 * t + 4.0 * std::sin(2.0 * kPi * t / period) +
                     0.7 * std::cos(2.0 * kPi * t / 7.0));
    }
    return xs;
}

// The warm-up counts closes from one and includes the close that gives the first value, so a value
// is due once k + 1 >= warmup.
struct CycleType {
    const char* name;
    std::size_t warmup;
};
// The 22 follows from the lists in Reference: four prices give the first smoothed value, and each
// of the three seven-entry lists then adds six closes, 4 + 6 + 6 + 6 = 22. The other types wait
// for 50 closes although the period estimate already moves from close 22.
const CycleType kTypes[] = {{"HtPhasor", 22},  {"HilbertDominantCycle", 50}, {"AdaptiveCycle", 50},
                            {"HtDcPhase", 50}, {"SineWave", 50},             {"HtTrendMode", 50}};

// The pipeline written out plainly over newest-first lists.
struct Reference {
    // In each list index 0 is the newest entry, so an index is also a lag in bars.
    std::deque<double> prices, smooth, det, q1s, i1s, hist, closes;
    // These carry over from one close to the next. The period starts at 0 and relies on the clamps
    // in step to lift it into the working range.
    double i2 = 0, q2 = 0, re = 0, im = 0, period = 0, sp = 0, i1 = 0, q1 = 0;

    static void put(std::deque<double>& l, double v, std::size_t size) {
        l.push_front(v);
        if (l.size() > size) l.pop_back();
    }
    // Needs seven entries, because it reads lags 0, 2, 4 and 6. The brackets fix the order of the
    // floating-point operations; the tests compare with exact equality, so regrouping the sum
    // could fail them in the last place.
    static double h(const std::deque<double>& l) {
        return ((0.0962 * l[0] + 0.5769 * l[2]) - 0.5769 * l[4]) - 0.0962 * l[6];
    }
    // True once the period estimate moved.
    bool step(double x) {
        put(closes, x, 50);
        put(prices, x, 4);
        if (prices.size() < 4) return false;
        // A weighted mean with weights 4, 3, 2, 1 from newest to oldest. Closes 1, 2, 3, 4 give (1
        // + ((16 + 9) + 4)) / 10 = 3. The grouping matters for exact equality here too.
        double s = (prices[3] + ((4.0 * x + 3.0 * prices[1]) + (prices[2] + prices[2]))) / 10.0;
        put(smooth, s, 7);
        // Filled before the early returns below, so phase() can look back over smoothed prices
        // from close 4 onwards, not just from the first period estimate.
        put(hist, s, 50);
        if (smooth.size() < 7) return false;
        // Uses the period left by the previous close, since the new one is only known at the end
        // of the step. The clamp keeps the factor between 0.54 + 0.075 * 6 = 0.99 and 0.54 + 0.075
        // * 50 = 4.29, also while the period is still 0.
        double mult = 0.075 * std::min(std::max(period, 6.0), 50.0) + 0.54;
        put(det, mult * h(smooth), 7);
        if (det.size() < 7) return false;
        q1 = mult * h(det);
        // The middle of the seven-entry window. The transform that gives q1 is centred on lag 3,
        // so taking the detrended value at the same lag keeps the two components aligned in time.
        i1 = det[3];
        put(q1s, q1, 7);
        put(i1s, i1, 7);
        if (q1s.size() < 7) return false;
        double ji = mult * h(i1s), jq = mult * h(q1s);
        // The new pair goes into temporaries because re and im combine it with the pair of the
        // previous close. Assigning i2 or q2 before those two lines would multiply the new values
        // by themselves and lose the rotation between bars.
        double ni2 = 0.8 * i2 + 0.2 * (i1 - jq);
        double nq2 = 0.2 * (q1 + ji) + 0.8 * q2;
        re = 0.8 * re + 0.2 * (nq2 * q2 + ni2 * i2);
        im = 0.8 * im + 0.2 * (ni2 * q2 - nq2 * i2);
        i2 = ni2;
        q2 = nq2;
        double raw = period;
        // With either part near zero the angle says nothing useful, and a zero angle would divide
        // by zero, so the previous period stands in for the raw one. A flat series takes this path
        // at each close.
        if (std::fabs(im) > 2.220446049250313e-16 && std::fabs(re) > 2.220446049250313e-16)
            raw = 6.283185307179586 / std::atan2(im, re);
        // The order of the limits decides which one wins. From period 20 a raw 45 is cut to 30,
        // and the next period is 16 + 6 = 22. From period 0 the 1.5 limit gives 0, but the later
        // floor lifts it to 6, so the first period is 1.2 and the estimate can leave zero. A
        // negative raw value is raised to 0.67 of the period.
        raw = std::min(std::max(std::max(std::min(raw, 1.5 * period), 0.67 * period), 6.0), 50.0);
        period = 0.8 * period + 0.2 * raw;
        sp = 0.67 * sp + 0.33 * period;
        return true;
    }
    // Call it only after step has returned true. Before that sp is 0 and the 360 / sp term has no
    // finite value.
    double phase() const {
        double r = std::floor(sp + 0.5);
        // The smoothed period is rounded half up to a whole number of bars, at least one, and cut
        // to the length of hist so the loop cannot read past its end.
        std::size_t n = std::min<std::size_t>(r < 1.0 ? 1 : static_cast<std::size_t>(r), hist.size());
        double real = 0.0, imag = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            // Doubles k as an integer, then multiplies by pi, then divides. The phase table test
            // builds its angles in the same order, and another order could round differently.
            double a = (static_cast<double>(2 * k) * kPi) / static_cast<double>(n);
            real = real + std::sin(a) * hist[k];
            imag = imag + std::cos(a) * hist[k];
        }
        // When imag is almost zero the quotient is replaced by the limit of the arctangent: -90 +
        // 90 = 0 for negative real, 90 + 90 = 180 otherwise. Real exactly zero also gives 180,
        // which is what FlatZeroSeries expects.
        double ph = std::fabs(imag) > 0.001 ? std::atan(real / imag) * 57.29577951308232 + 90.0
                                            : (real < 0.0 ? 0.0 : 180.0);
        // Moves the phase on by one bar of the cycle, 18 degrees for a 20-bar period. The
        // arctangent covers only half a circle, so negative imag adds the other half, and the wrap
        // must come last: 320 becomes -40, while 300 stays as it is.
        ph = 360.0 / sp + ph;
        if (imag < 0.0) ph += 180.0;
        if (ph > 315.0) ph -= 360.0;
        return ph;
    }
};

// Runs a plain instance beside one given a negative number and a NaN as parameters. Comparing
// optionals with == also checks that both are empty on the same closes.
TEST(CyclesHilbertFactory, WarmupMatchesFirstValueAndParametersAreIgnored) {
    std::vector<double> xs = cycle_series(120);
    for (const CycleType& t : kTypes) {
        SCOPED_TRACE(t.name);
        IndicatorPtr plain = make(t.name);
        IndicatorPtr extra = make(t.name, {14.0, -2.5, std::nan("")});
        EXPECT_EQ(plain->warmup_period(), t.warmup);
        EXPECT_EQ(extra->warmup_period(), t.warmup);
        auto a = run(*plain, xs);
        auto b = run(*extra, xs);
        for (std::size_t k = 0; k < xs.size(); ++k) {
            EXPECT_EQ(a[k].has_value(), k + 1 >= t.warmup) << "close " << k + 1;
            EXPECT_EQ(a[k], b[k]) << "close " << k + 1;
        }
    }
}

// Steps the reference and five indicators over the same closes in lockstep and asks for exact
// equality, so a changed order of operations on either side can make it fail.
TEST(CyclesHilbertValues, MatchPlainComputation) {
    std::vector<double> xs = cycle_series(240);
    IndicatorPtr phasor = make("HtPhasor"), dc = make("HilbertDominantCycle"),
                 adaptive = make("AdaptiveCycle"), phase = make("HtDcPhase"), sine = make("SineWave");
    // Before the first value there are no named outputs; they appear together with it at close 22.
    EXPECT_TRUE(phasor->outputs().empty());
    Reference ref;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        SCOPED_TRACE("close " + std::to_string(k + 1));
        bool complete = ref.step(xs[k]);
        auto v = feed(*phasor, xs[k]);
        ASSERT_EQ(v.has_value(), complete);
        if (complete) {
            auto outs = phasor->outputs();
            ASSERT_EQ(outs.size(), 2u);
            EXPECT_STREQ(outs[0].name, "inphase");
            EXPECT_STREQ(outs[1].name, "quadrature");
            EXPECT_EQ(*v, ref.i1);
            EXPECT_EQ(outs[0].value, ref.i1);
            EXPECT_EQ(outs[1].value, ref.q1);
        }
        auto sp = feed(*dc, xs[k]);
        auto half = feed(*adaptive, xs[k]);
        auto ph = feed(*phase, xs[k]);
        auto sn = feed(*sine, xs[k]);
        // The reference has a period from close 22 on, but these four types report from close 50,
        // so their comparison begins there.
        if (k + 1 < 50) continue;
        ASSERT_TRUE(sp && half && ph && sn);
        EXPECT_EQ(*sp, ref.sp);
        // Half the smoothed period rounded to whole bars, halves away from zero: 33 gives 16.5 and
        // so 17. The upper limit 25 is half of the largest period the estimate can reach.
        EXPECT_EQ(*half, std::min(std::max(std::round(ref.sp * 0.5), 3.0), 25.0));
        EXPECT_EQ(*ph, ref.phase());
        EXPECT_EQ(*sn, std::sin(ref.phase() * 0.017453292519943295));
    }
}

TEST(CyclesHilbertValues, PhaseTableHoldsTheMathLibraryValues) {
    // Each pair is the C library's sine and cosine of 2 pi k / n, evaluated at
    // run time (a table folded at compile time differs in the last place for
    // a few angles, such as k = 11 of n = 19).
    for (std::size_t n = 1; n <= 50; ++n) {
        std::span<const SinCos> tw = dc_phasor_twiddles(n);
        ASSERT_EQ(tw.size(), n);
        for (std::size_t k = 0; k < n; ++k) {
            // Reading the angle back from a volatile keeps the compiler from knowing its value, so
            // sine and cosine are really computed by the library when the test runs.
            volatile double angle = (static_cast<double>(2 * k) * kPi) / static_cast<double>(n);
            double a = angle;
            EXPECT_EQ(tw[k].sin, std::sin(a)) << n << " " << k;
            EXPECT_EQ(tw[k].cos, std::cos(a)) << n << " " << k;
        }
    }
    // Length zero gives an empty span, so no angle is divided by n = 0.
    EXPECT_TRUE(dc_phasor_twiddles(0).empty());
}

TEST(CyclesHilbertValues, FlatZeroSeries) {
    // Nothing to measure: the period climbs from 1.2 by P <- 0.8 P + 0.2 max(P, 6),
    // and the phase is 180 degrees plus the 360 / SP term.
    IndicatorPtr dc = make("HilbertDominantCycle"), phase = make("HtDcPhase");
    double period = 0.0, sp = 0.0;
    for (int k = 1; k <= 60; ++k) {
        // Close 22 is the first on which all the lists are full, so the expected period must stay
        // at 0 until then.
        if (k >= 22) {
            // With no usable angle the raw period is the old period, and only the floor of 6 acts
            // on it: 0.96 + 1.2 = 2.16 follows 1.2. The period approaches 6 from below, so the cap
            // of 50 plays no part.
            period = 0.8 * period + 0.2 * std::max(period, 6.0);
            sp = 0.67 * sp + 0.33 * period;
        }
        if (k == 22) {
            EXPECT_EQ(period, 0.2 * 6.0);
        }
        auto v = feed(*dc, 0.0);
        auto ph = feed(*phase, 0.0);
        if (k < 50) continue;
        EXPECT_EQ(*v, sp);
        // By now SP is close to 6, so the sum is about 60 + 180 = 240. That is below 315, and the
        // wrap in the phase formula does not apply.
        EXPECT_EQ(*ph, 360.0 / sp + 180.0);
    }
}

TEST(CyclesHilbertValues, PureCycleAndSteadyTrend) {
    // A 20-bar sine of 1% amplitude is measured as a 20-bar cycle and never as
    // a trend; a steady 1% growth is a trend throughout.
    IndicatorPtr dc = make("HilbertDominantCycle"), adaptive = make("AdaptiveCycle"),
                 on_cycle = make("HtTrendMode"), on_trend = make("HtTrendMode");
    for (int k = 0; k < 300; ++k) {
        double t = static_cast<double>(k);
        double x = 100.0 + std::sin(2.0 * kPi * t / 20.0);
        auto sp = feed(*dc, x);
        auto half = feed(*adaptive, x);
        auto c = feed(*on_cycle, x);
        auto r = feed(*on_trend, 100.0 * std::pow(1.01, t));
        // The first 100 closes are left for the recursive averages to settle from their zero
        // start.
        if (k < 100) continue;
        ASSERT_TRUE(sp && half && c && r);
        EXPECT_NEAR(*sp, 20.0, 0.5);
        // Exact equality is possible because of the rounding: any smoothed period from 19.5 to
        // 20.5 halves to between 9.75 and 10.25, which rounds to 10.
        EXPECT_EQ(*half, 10.0);
        EXPECT_EQ(*c, 0.0) << "close " << k + 1;
        EXPECT_EQ(*r, 1.0) << "close " << k + 1;
    }
}

// Instance b sees the same closes as a, plus bad ones that must be answered with no value. Since
// both must agree on each later close, a bad close that left any trace in the state, even a
// shifted warm-up count, would show.
TEST(CyclesHilbertRefusal, NonFiniteCloseChangesNothing) {
    std::vector<double> clean = cycle_series(160);
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const CycleType& t : kTypes) {
        SCOPED_TRACE(t.name);
        IndicatorPtr a = make(t.name), b = make(t.name);
        std::size_t inserted = 0;
        for (std::size_t k = 0; k < clean.size(); ++k) {
            // The three places cover different states: before the four-price list is full, just
            // before close 22 gives the first phasor value, and after all the types have warmed
            // up. The counter hands out NaN, plus infinity and minus infinity in turn.
            if (k == 2 || k == 21 || k == 60) {
                EXPECT_FALSE(feed(*b, bad[inserted++ % 3]).has_value());
            }
            auto va = feed(*a, clean[k]);
            auto vb = feed(*b, clean[k]);
            ASSERT_EQ(va, vb) << "close " << k + 1;
            if (std::string(t.name) == "HtPhasor" && va) {
                ASSERT_EQ(a->outputs()[1].value, b->outputs()[1].value);
            }
        }
    }
}

TEST(CyclesHilbertRefusal, OutsizedClosesDoNotFreezeTheCycle) {
    // A few absurd closes overflow the discriminator. Once they have left the
    // lists the measure must track the data again, as a fresh one does.
    std::vector<double> xs = cycle_series(600);
    for (const CycleType& t : kTypes) {
        SCOPED_TRACE(t.name);
        IndicatorPtr hit = make(t.name), fresh = make(t.name);
        // Sixty ordinary closes take each type past its warm-up, so the extreme ones meet a full
        // state.
        for (std::size_t k = 0; k < 60; ++k) feed(*hit, xs[k]);
        for (double x : {1e300, -1e300, 1.7e308, 3.0}) {
            auto v = feed(*hit, x);
            // An indicator may withhold its value on such a close, but a value it does give must
            // be finite.
            if (v) {
                EXPECT_TRUE(std::isfinite(*v));
            }
        }
        std::optional<double> last_hit, last_fresh;
        for (std::size_t k = 60; k < xs.size(); ++k) {
            auto v = feed(*hit, xs[k]);
            // Gaps are tolerated for the first 140 closes after the extremes; from then on each
            // close must yield a value.
            if (k > 200) {
                ASSERT_TRUE(v) << "close " << k;
                ASSERT_TRUE(std::isfinite(*v));
            }
            last_hit = v;
        }
        // The fresh instance sees only the second half, which is where the series switches to its
        // 33-bar cycle. After 300 shared closes the differing pasts have faded from the
        // recursions, so the last values must agree.
        for (std::size_t k = 300; k < xs.size(); ++k) last_fresh = feed(*fresh, xs[k]);
        ASSERT_TRUE(last_hit && last_fresh);
        // The tolerance is relative but does not shrink below 1e-6, so a trend mode of 0 or a sine
        // near zero can still be compared.
        EXPECT_NEAR(*last_hit, *last_fresh, 1e-6 * std::max(1.0, std::fabs(*last_fresh)));
    }
}

TEST(CyclesHilbertConcurrency, FirstUseFromManyThreadsAgrees) {
    std::vector<double> xs = cycle_series(120);
    std::vector<std::vector<std::optional<double>>> got(6);
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Each thread builds its own indicator and writes only its own slot of a vector that is
        // not resized, so no lock is needed. The index is captured by value because the loop moves
        // on, and the join below must come before any result is read.
        pool.emplace_back([&, i] {
            IndicatorPtr ind = make(i % 2 ? "SineWave" : "HtTrendMode");
            got[i] = run(*ind, xs);
        });
    }
    for (auto& th : pool) th.join();
    // Even slots hold HtTrendMode and odd ones SineWave, so each result is compared with the first
    // one of its own kind.
    for (std::size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i], got[i % 2]);
}

}  // namespace hilbert_measures

namespace filters {
using Outputs = std::vector<std::optional<double>>;

constexpr double kPi = 3.141592653589793;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* name;
    std::vector<double> params;
    // Counted from one, like the step numbers in the messages. Reflex with period 10 needs 11,
    // because its window spans the newest smoothed value and the ten before it.
    std::size_t warmup;
};

// Every type with typical parameters and the warm-up it must report.
const std::vector<Case> kCases = {
    {"SuperSmoother", {10}, 1},
    {"HighpassFilter", {10}, 1},
    {"Decycler", {10}, 1},
    {"DecyclerOscillator", {10, 30}, 1},
    {"RoofingFilter", {10, 48}, 1},
    {"BandpassFilter", {20, 0.3}, 1},
    {"FisherTransform", {9}, 9},
    {"InverseFisherTransform", {0.5}, 1},
    {"EhlersStochastic", {14}, 14},
    {"CenterOfGravity", {10}, 10},
    {"CorrelationTrendIndicator", {12}, 12},
    {"EmpiricalModeDecomposition", {10, 0.5}, 50},
    {"EmpiricalModeDecomposition", {30, 1.0}, 60},
    {"AutocorrelationPeriodogram", {8, 48}, 51},
    {"InstantaneousTrendline", {20}, 1},
    {"CyberneticCycle", {10}, 1},
    {"Reflex", {10}, 11},
    {"Trendflex", {10}, 11},
    {"EvenBetterSinewave", {40, 10}, 3},
    {"UniversalOscillator", {10}, 3},
};

using testing::make;

Outputs run(StreamingIndicator& ind, const std::vector<double>& closes) {
    Outputs out;
    for (double x : closes) {
        Candle c{0, x, x, x, x, 1.0};
        StepInput in;
        in.candle = &c;
        out.push_back(ind.update(in));
    }
    return out;
}

// Builds a new instance for each call, so no state passes between runs. If make returns null the
// result is an empty list.
Outputs run(const Case& c, const std::vector<double>& closes) {
    auto ind = make(c.name, c.params);
    return ind ? run(*ind, closes) : Outputs{};
}

// A drifting price with a 17-bar cycle and a faster ripple.
std::vector<double> fixture(std::size_t n) {
    std::vector<double> xs;
    for (std::size_t k = 0; k < n; ++k) {
        double t = static_cast<double>(k);
        xs.push_back(100.0 + 0.3 * t + 10.0 * std::sin(2.0 * kPi * t / 17.0) + 3.0 * std::sin(2.0 * kPi * t / 5.3));
    }
    return xs;
}

std::vector<double> constant(double x, std::size_t n) { return std::vector<double>(n, x); }

std::vector<double> ramp(double start, double step, std::size_t n) {
    std::vector<double> xs;
    for (std::size_t k = 0; k < n; ++k) xs.push_back(start + step * static_cast<double>(k));
    return xs;
}

// Returns the first entry with the name, so EmpiricalModeDecomposition means the {10, 0.5} one.
// The reference stays valid because the table lives at namespace scope.
const Case& find(const char* name) {
    for (const Case& c : kCases)
        if (std::string(c.name) == name) return c;
    throw std::runtime_error(name);
}

TEST(CyclesFiltersWarmup, FirstValueComesAtWarmupAndEveryStepYieldsAfter) {
    auto xs = fixture(200);
    for (const Case& c : kCases) {
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        EXPECT_EQ(ind->warmup_period(), c.warmup) << c.name;
        EXPECT_TRUE(ind->outputs().empty()) << c.name;
        Outputs out = run(*ind, xs);
        for (std::size_t i = 0; i < out.size(); ++i) {
            bool expect = i + 1 >= c.warmup;
            ASSERT_EQ(out[i].has_value(), expect) << c.name << " step " << i + 1;
            if (expect) {
                EXPECT_TRUE(std::isfinite(*out[i])) << c.name << " step " << i + 1;
            }
        }
    }
}

TEST(CyclesFiltersRefusal, NonFiniteClosesChangeNothing) {
    auto xs = fixture(160);
    for (const Case& c : kCases) {
        Outputs clean = run(c, xs);
        std::vector<double> noisy;
        std::vector<bool> real;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            // Bad closes go in before the first real one, during the early recursion, inside the
            // longer warm-ups and after them. All three kinds arrive in a row each time.
            if (i == 0 || i == 1 || i == 5 || i == 40 || i == 90) {
                for (double bad : {kNaN, kInf, -kInf}) {
                    noisy.push_back(bad);
                    real.push_back(false);
                }
            }
            noisy.push_back(xs[i]);
            real.push_back(true);
        }
        Outputs got = run(c, noisy);
        // Dropping the answers to the bad closes leaves one entry per real close. That list must
        // equal the clean run exactly, including the empty entries of the warm-up.
        Outputs kept;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (real[i]) {
                kept.push_back(got[i]);
            } else {
                EXPECT_FALSE(got[i].has_value()) << c.name;
            }
        }
        EXPECT_EQ(kept, clean) << c.name;
    }
}

// Closes at the edge of the double range must neither poison a recursion
// (infinity or NaN kept in the state) nor freeze a type: once ordinary closes
// return, ordinary finite values follow.
TEST(CyclesFiltersRefusal, ExtremeClosesLeaveTheFiltersWorking) {
    // Sixty closes reach even the longest warm-up in the table, so the extreme closes hit filled
    // windows as well as running recursions.
    std::vector<double> xs = fixture(60);
    // The alternating signs make plain differences overflow: 1.7e308 minus -1.7e308 is 3.4e308,
    // beyond the largest double of about 1.8e308.
    for (double x : {1.7e308, -1.7e308, 1.7e308, -1.0e308, 1.0e308}) xs.push_back(x);
    for (double x : fixture(400)) xs.push_back(x);
    for (const Case& c : kCases) {
        Outputs out = run(c, xs);
        for (const auto& v : out) {
            if (v) {
                EXPECT_TRUE(std::isfinite(*v)) << c.name;
            }
        }
        for (std::size_t i = out.size() - 20; i < out.size(); ++i)
            EXPECT_TRUE(out[i].has_value()) << c.name << " step " << i + 1;
    }
}

TEST(CyclesFiltersRefusal, UniversalOscillatorRefusesAnOverflowingChange) {
    // The change over two bars overflows: the step yields nothing and changes
    // nothing, so the later values are those of the series without that close.
    Outputs with = run(find("UniversalOscillator"), {1.7e308, 1.0, -1.7e308, 2.0, 3.0, 4.0, 5.0});
    Outputs without = run(find("UniversalOscillator"), {1.7e308, 1.0, 2.0, 3.0, 4.0, 5.0});
    EXPECT_FALSE(with[2].has_value());
    // Results after the refused close sit one place later than in the run without it. At index 3
    // the accepted closes are 1.7e308, 1 and 2, the same three that give the first value at index
    // 2 of the other run.
    for (std::size_t i = 3; i < with.size(); ++i) EXPECT_EQ(with[i], without[i - 1]) << i;
    EXPECT_TRUE(with.back().has_value());
}

TEST(CyclesFiltersValues, ConstantSeries) {
    // Level-following types return the constant, the others their neutral
    // reading. The smoother's output drifts by units in the last place on a
    // flat series; Reflex and Trendflex must not blow that up to +-5.
    struct Expect {
        const char* name;
        // When true the expected value is the constant itself, and the value field is not used.
        bool level;
        double value;
    };
    const Expect table[] = {
        {"SuperSmoother", true, 0},           {"HighpassFilter", false, 0.0},
        {"Decycler", true, 0},                {"DecyclerOscillator", false, 0.0},
        {"RoofingFilter", false, 0.0},        {"BandpassFilter", false, 0.0},
        {"FisherTransform", false, 0.0},      {"EhlersStochastic", false, 0.0},
        {"CenterOfGravity", false, 0.0},      {"CorrelationTrendIndicator", false, 0.0},
        {"EmpiricalModeDecomposition", false, 0.0}, {"AutocorrelationPeriodogram", false, 8.0},
        {"InstantaneousTrendline", true, 0},  {"CyberneticCycle", false, 0.0},
        {"Reflex", false, 0.0},               {"Trendflex", false, 0.0},
        {"EvenBetterSinewave", false, 0.0},   {"UniversalOscillator", false, 0.0},
    };
    for (double c : {42.0, 0.1, 12345.678}) {
        for (const Expect& e : table) {
            // The periodogram's neutral reading of 8 is its own min_period parameter, so the entry
            // has to change if the parameters in kCases do.
            double want = e.level ? c : e.value;
            for (const auto& v : run(find(e.name), constant(c, 150))) {
                if (v) {
                    EXPECT_NEAR(*v, want, 1e-9 * c) << e.name << " " << c;
                }
            }
        }
    }
}

// Reflex and Trendflex written out plainly: the smoother at half the period,
// a window of period + 1 smoothed values, the running mean square.
Outputs plain_flex(bool reflex, std::size_t n, const std::vector<double>& xs) {
    // The half period is kept as a real number, so period 3 smooths at 1.5.
    SuperSmootherStep ss = SuperSmootherStep::of_period(static_cast<double>(n) * 0.5);
    std::deque<double> w;
    double ms = 0.0;
    Outputs out;
    for (double x : xs) {
        w.push_back(ss.step(x));
        // Trimmed after the push, so a full window holds n + 1 values with w[0] the oldest and
        // w[n] the newest.
        if (w.size() > n + 1) w.pop_front();
        if (w.size() < n + 1) {
            out.push_back(std::nullopt);
            continue;
        }
        // The slope runs backwards in time, from newest to oldest. For smoothed values 1, 2, 3 and
        // n = 2 it is -1, so Reflex sums the distances from the line, 0 + 0, while Trendflex sums
        // the plain differences, 1 + 2 = 3, and r is 1.5.
        double nn = static_cast<double>(n), slope = (w[0] - w[n]) / nn, sum = 0.0;
        for (std::size_t k = 1; k <= n; ++k)
            sum += reflex ? (w[n] + slope * static_cast<double>(k)) - w[n - k] : w[n] - w[n - k];
        double r = sum / nn;
        // The first non-zero r makes the mean square 0.04 r * r, so the result is r / (0.2 |r|),
        // or plus or minus 5 whatever the size of r. This is why mere rounding noise can look like
        // a full signal.
        ms = ms * 0.96 + r * (r * 0.04);
        out.push_back(ms > 0.0 ? r / std::sqrt(ms) : 0.0);
    }
    return out;
}

TEST(CyclesFiltersValues, FlexFlatRuleTouchesOnlyRoundingDust) {
    // Moves in cents, then a long flat stretch. Every value is the plain
    // formula's, except where the whole window was fed one close and the
    // plain value is nothing but the smoother's rounding noise.
    std::vector<double> xs;
    for (double x : fixture(60)) xs.push_back(std::round(x * 100.0) / 100.0);
    xs.insert(xs.end(), 300, xs.back());
    for (bool reflex : {true, false}) {
        for (std::size_t n : {3, 10, 20}) {
            const char* name = reflex ? "Reflex" : "Trendflex";
            Outputs got = run(Case{name, {static_cast<double>(n)}, n + 1}, xs);
            Outputs want = plain_flex(reflex, n, xs);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                // Exact agreement, including both being empty, needs no further check. The flat
                // rule has to explain each remaining difference.
                if (got[i] == want[i]) continue;
                // Looks at the current close and the n before it, the same span as the window. The
                // i >= n test comes first so that the start iterator cannot fall before the
                // beginning.
                bool one_close = i >= n && std::all_of(xs.begin() + (i - n), xs.begin() + i, [&](double x) { return x == xs[i]; });
                EXPECT_TRUE(one_close && got[i] == 0.0 && std::fabs(*want[i]) < 1e-11)
                    << name << "(" << n << ") step " << i + 1 << ": " << *got[i] << " vs " << *want[i];
            }
        }
    }
    // A long window on a constant series: the smoother's noise grows with
    // its period, and still reads as flat.
    for (const auto& v : run(Case{"Reflex", {8000}, 8001}, constant(12345.678, 8100))) {
        // Only the last 100 of the 8100 closes yield a value, since the warm-up is 8001.
        if (v) {
            ASSERT_EQ(*v, 0.0);
        }
    }
}

TEST(CyclesFiltersValues, RampSeries) {
    // A two-pole high-pass removes a straight line exactly.
    auto up = ramp(1.0, 1.0, 50);
    // Whole numbers make this exact: the second difference of 1, 2, 3 is 3 - 4 + 1 = 0 with no
    // rounding. The values are read unchecked because the warm-up is 1.
    for (const auto& v : run(find("HighpassFilter"), up)) EXPECT_EQ(*v, 0.0);
    Outputs dc = run(find("Decycler"), up);
    for (std::size_t i = 0; i < up.size(); ++i) EXPECT_EQ(*dc[i], up[i]);

    // The trendline's start-up average: (x + 2 q1 + q2) / 4, missing closes
    // standing in for the current one.
    Outputs it = run(find("InstantaneousTrendline"), up);
    // Close 2 has only one predecessor, so it gives (2 + 2 + 2) / 4 = 1.5; close 3 gives (3 + 4 +
    // 1) / 4 = 2. From then on a ramp with step 1 gives x - 1.
    const double head[] = {1.0, 1.5, 2.0, 3.0, 4.0, 5.0};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(*it[i], head[i]) << i;

    Outputs cti_up = run(find("CorrelationTrendIndicator"), up);
    Outputs cti_down = run(find("CorrelationTrendIndicator"), ramp(50.0, -0.5, 50));
    // Index 11 is the first with a value for a period of 12. The correlation depends on the
    // direction of the line and not on its steepness, so a step of -0.5 must read -1.
    for (std::size_t i = 11; i < 50; ++i) {
        EXPECT_NEAR(*cti_up[i], 1.0, 1e-12);
        EXPECT_NEAR(*cti_down[i], -1.0, 1e-12);
    }

    // A steady rise pins the oscillator at its top.
    Outputs uo = run(find("UniversalOscillator"), up);
    EXPECT_NEAR(*uo.back(), 1.0, 1e-3);
    Outputs tf = run(find("Trendflex"), up);
    EXPECT_GT(*tf.back(), 0.0);
}

TEST(CyclesFiltersValues, SmallWindowsByHand) {
    // Center of gravity of 1, 2, 3 with weights 3, 2, 1 (oldest heaviest).
    Case cog{"CenterOfGravity", {3}, 3};
    // The weighted sum is 3 * 1 + 2 * 2 + 1 * 3 = 10 over a plain sum of 6, taken from the window
    // centre (3 + 1) / 2 = 2. The result is about 0.333, positive for a rising window.
    EXPECT_EQ(*run(cog, {1.0, 2.0, 3.0})[2], 2.0 - 10.0 / 6.0);
    EXPECT_EQ(*run(cog, {1.0, -2.0, 1.0})[2], 0.0);  // closes summing to zero

    // Fisher of a rising window: r = 1, v = 0.33, then 0.33 + 0.67 * 0.33.
    Case fisher{"FisherTransform", {3}, 3};
    Outputs f = run(fisher, {1.0, 2.0, 3.0, 4.0});
    double f1 = 0.5 * std::log(1.33 / (1.0 - 0.33));
    double v2 = 0.33 + 0.33 * 0.67;
    EXPECT_NEAR(*f[2], f1, 1e-15);
    // Each value is the transform of the new position plus half of the previous value, so the
    // second result needs f1.
    EXPECT_NEAR(*f[3], 0.5 * std::log((1.0 + v2) / (1.0 - v2)) + 0.5 * f1, 1e-14);
    // A long rise saturates the position at 0.999: the value tends to ln(1999).
    Outputs fl = run(fisher, ramp(1.0, 1.0, 200));
    // At the cap the transform is L = 0.5 * ln(1.999 / 0.001). A value that adds half of its
    // predecessor settles where F = L + F / 2, so F = 2 L = ln(1999), about 7.6.
    EXPECT_NEAR(*fl.back(), std::log(1999.0), 1e-9);

    Case ifish{"InverseFisherTransform", {2.0}, 1};
    Outputs inv = run(ifish, {0.0, 0.25, -10.0});
    EXPECT_EQ(*inv[0], 0.0);
    EXPECT_EQ(*inv[1], std::tanh(0.5));
    // The scaled input is -20, where tanh is so close to -1 that the nearest double is -1 itself.
    EXPECT_EQ(*inv[2], -1.0);
}

TEST(CyclesFiltersValues, RoofingStageUsesTheFixedCoefficients) {
    auto roof = RoofingStep::create(10, 48);
    ASSERT_TRUE(roof.ok());
    // The three smoother coefficients add up to 1, so a constant level passes unchanged. Exact
    // equality means that even a rearranged formula that rounds differently is noticed.
    EXPECT_EQ(roof->smoother().c1(), 0.2531948016118099);
    EXPECT_EQ(roof->smoother().c2(), 1.1580458998309644);
    EXPECT_EQ(roof->smoother().c3(), -0.4112407014427743);
    EXPECT_EQ(roof->alpha(), 0.1230235370072432);
}

std::vector<double> sine(double period, double amplitude, std::size_t n) {
    std::vector<double> xs;
    for (std::size_t k = 0; k < n; ++k)
        xs.push_back(100.0 + amplitude * std::sin(2.0 * kPi * static_cast<double>(k) / period));
    return xs;
}

TEST(CyclesFiltersValues, CycleToolsFindTheCycle) {
    // The periodogram's dominant cycle settles on the period of a pure sine.
    Outputs acp = run(find("AutocorrelationPeriodogram"), sine(20.0, 5.0, 400));
    EXPECT_NEAR(*acp.back(), 20.0, 1.0);

    // At its centre period the band-pass passes the cycle at full strength.
    Outputs bp = run(find("BandpassFilter"), sine(20.0, 5.0, 600));
    double peak = 0.0;
    // The last 40 closes hold two whole 20-bar cycles, so both extremes are sampled, and the 560
    // closes before them let the start-up transient die out.
    for (std::size_t i = 560; i < 600; ++i) peak = std::max(peak, std::fabs(*bp[i]));
    EXPECT_NEAR(peak, 5.0, 0.25);

    // The super smoother passes a slow cycle and the decycler leaves the level.
    Outputs ss = run(find("SuperSmoother"), sine(200.0, 5.0, 400));
    EXPECT_NEAR(*ss.back(), sine(200.0, 5.0, 400).back(), 0.5);
    // The smoother starts from the first close itself, so it does not climb up from zero.
    EXPECT_EQ(*ss[0], 100.0);

    // The sinewave and the oscillators stay within [-1, 1] and reach both ends.
    for (const char* name : {"EvenBetterSinewave", "UniversalOscillator", "EhlersStochastic"}) {
        Outputs out = run(find(name), sine(40.0, 5.0, 400));
        // Both start at the opposite end of the range, so only the data can move them to where the
        // checks below pass.
        double lo = 1.0, hi = -1.0;
        for (std::size_t i = 100; i < out.size(); ++i) {
            lo = std::min(lo, *out[i]);
            hi = std::max(hi, *out[i]);
        }
        EXPECT_GE(lo, -1.0) << name;
        EXPECT_LE(hi, 1.0) << name;
        EXPECT_LT(lo, -0.8) << name;
        EXPECT_GT(hi, 0.8) << name;
    }
}

TEST(CyclesFiltersParams, ErrorsAndLimits) {
    const std::string max_text = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Row {
        const char* name;
        std::vector<double> params;
        std::string error;  // empty: accepted
    };
    // Some rows break two rules at once and so fix which message wins: {1e-20, 1.5} reports the
    // period before the fraction. The tiny 1e-20 gets a different message from 0. The largest
    // accepted window, 16777216, stands next to its refused neighbour 16777217.
    const Row rows[] = {
        {"SuperSmoother", {16777216}, ""},
        {"SuperSmoother", {16777217}, max_text},
        {"SuperSmoother", {1e-20}, "period must be greater than zero"},
        {"SuperSmoother", {0}, "parameter #0 must be a positive integer, got 0"},
        {"SuperSmoother", {1}, ""},
        {"HighpassFilter", {1}, "invalid parameter: highpass period must be at least 2"},
        {"HighpassFilter", {2}, ""},
        {"Decycler", {1}, "invalid parameter: decycler period must be at least 2"},
        {"Decycler", {16777217}, max_text},
        {"DecyclerOscillator", {10, 10}, "invalid period: fast period must be strictly less than slow period"},
        {"DecyclerOscillator", {1e-20, 10}, "period must be greater than zero"},
        {"DecyclerOscillator", {2, 16777217}, max_text},
        {"DecyclerOscillator", {1, 5}, "invalid parameter: fast period must be at least 2"},
        {"DecyclerOscillator", {10}, "missing parameter #1"},
        {"RoofingFilter", {48, 48}, "invalid period: lp_period must be strictly less than hp_period"},
        {"RoofingFilter", {1e-20, 48}, "period must be greater than zero"},
        {"RoofingFilter", {16777217, 16777218}, max_text},
        {"RoofingFilter", {10, 20000000}, ""},
        {"BandpassFilter", {20, 1.0}, "invalid parameter: bandpass bandwidth must be in (0, 1)"},
        {"BandpassFilter", {20, 0.0}, "invalid parameter: bandpass bandwidth must be in (0, 1)"},
        {"BandpassFilter", {20, 5e-324}, ""},
        {"BandpassFilter", {16777217, 0.5}, max_text},
        {"BandpassFilter", {1, 0.25}, ""},  // alpha exactly -1: bounded
        {"BandpassFilter", {2, 0.45}, "invalid parameter: bandpass period and bandwidth give an unstable filter"},
        {"BandpassFilter", {5, 0.9}, "invalid parameter: bandpass period and bandwidth give an unstable filter"},
        {"BandpassFilter", {20}, "missing parameter #1"},
        {"FisherTransform", {16777217}, max_text},
        {"InverseFisherTransform", {0}, "invalid period: scale must be a positive finite number"},
        {"InverseFisherTransform", {-1}, "invalid period: scale must be a positive finite number"},
        {"InverseFisherTransform", {5e-324}, ""},
        {"EhlersStochastic", {1e-20}, "period must be greater than zero"},
        {"CenterOfGravity", {16777217}, max_text},
        {"CorrelationTrendIndicator", {1}, "invalid period: CTI needs period >= 2"},
        {"CorrelationTrendIndicator", {1e-20}, "invalid period: CTI needs period >= 2"},
        {"CorrelationTrendIndicator", {16777217}, max_text},
        {"EmpiricalModeDecomposition", {20, 1.5}, "invalid period: fraction must be in (0, 1]"},
        {"EmpiricalModeDecomposition", {20, -0.0}, "invalid period: fraction must be in (0, 1]"},
        {"EmpiricalModeDecomposition", {1e-20, 1.5}, "period must be greater than zero"},
        {"AutocorrelationPeriodogram", {3, 48},
         "invalid period: autocorrelation periodogram needs AvgLength < min_period < max_period"},
        {"AutocorrelationPeriodogram", {8, 8},
         "invalid period: autocorrelation periodogram needs AvgLength < min_period < max_period"},
        {"AutocorrelationPeriodogram", {8, 10}, "invalid period: lp_period must be strictly less than hp_period"},
        {"AutocorrelationPeriodogram", {4, 256}, ""},
        {"AutocorrelationPeriodogram", {8, 257}, max_text},
        {"AutocorrelationPeriodogram", {8, 1e300}, max_text},
        {"InstantaneousTrendline", {16777217}, max_text},
        {"CyberneticCycle", {1e-20}, "period must be greater than zero"},
        {"Reflex", {16777216}, ""},
        {"Trendflex", {16777217}, max_text},
        {"EvenBetterSinewave", {1e-20, 10}, "period must be greater than zero"},
        {"EvenBetterSinewave", {40, 16777217}, max_text},
        {"EvenBetterSinewave", {1e300, 10}, ""},
        {"UniversalOscillator", {16777217}, max_text},
    };
    for (const Row& r : rows) {
        auto built = build_indicator(r.name, r.params);
        if (r.error.empty()) {
            // The error text is fetched only if the build failed, because a successful result
            // holds no error to read.
            EXPECT_TRUE(built.ok()) << r.name << ": " << (built.ok() ? "" : built.error().text());
        } else {
            // This must be an ASSERT: going on after an unexpected success would ask a good result
            // for its error.
            ASSERT_FALSE(built.ok()) << r.name;
            EXPECT_EQ(built.error().text(), "invalid parameters for indicator " + std::string(r.name) + ": " + r.error);
        }
    }
}

TEST(CyclesFiltersParams, AcceptedShortPeriodsStayBounded) {
    // Every accepted band-pass and high-pass setting keeps a long, jumpy
    // series finite, including the bounded alpha = -1 band-pass.
    std::vector<double> xs;
    // 7919 leaves 7 when divided by 23, so the first term runs 0, 7, 14, 21, 5 and so on, jumping
    // at each close. The input stays between about 99 and 122, so a large output can only come
    // from the filter.
    for (std::size_t k = 0; k < 3000; ++k) xs.push_back(100.0 + ((k * 7919) % 23) - 0.01 * static_cast<double>(k % 97));
    for (double period = 1; period <= 12; ++period) {
        for (double bw : {0.05, 0.1, 0.25, 0.45, 0.7, 0.95}) {
            auto built = build_indicator("BandpassFilter", std::vector<double>{period, bw});
            // Settings refused as unstable are skipped; the bound is a promise about accepted ones
            // only.
            if (!built.ok()) continue;
            Outputs out = run(*built.value(), xs);
            // Checking the last value is enough to catch steady growth: a recursion gaining 1% per
            // bar would grow by a factor of about 9e12 over 3000 closes. A NaN fails the
            // comparison too.
            EXPECT_LT(std::fabs(*out.back()), 1e6) << period << " " << bw;
        }
    }
    for (const char* name : {"HighpassFilter", "Decycler"}) {
        Outputs out = run(Case{name, {2}, 1}, xs);
        EXPECT_LT(std::fabs(*out.back()), 1e6) << name;
    }
    // The smallest pair the parameter checks accept, since the fast period must be at least 2 and
    // below the slow one.
    Outputs osc = run(Case{"DecyclerOscillator", {2, 3}, 1}, xs);
    EXPECT_LT(std::fabs(*osc.back()), 1e6);
}

// The periodogram's (cos, sin) table depends on (min_period, max_period)
// alone: instances with the same pair share one, so a thousand of the
// largest hold little before any data.
TEST(CyclesPeriodogramTable, OneTablePerParameterSet) {
#if ZV_UNDER_ASAN
    GTEST_SKIP() << "heap use is not meaningful under AddressSanitizer";
#endif
    // Counts the bytes the allocator currently has handed out, so the difference is what the
    // thousand live instances hold. The limit of 10 MiB leaves each about 10 KiB.
    const std::size_t before = mallinfo2().uordblks;
    std::vector<IndicatorPtr> held;
    for (int i = 0; i < 1000; ++i) held.push_back(make("AutocorrelationPeriodogram", {53, 256}));
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after - before, 10u << 20) << (after - before) / 1024 << " KiB";

    // Sharing leaves the values as they were: a copy, a later instance and
    // one of another pair that comes and goes in between all agree.
    const std::vector<double> xs = fixture(600);
    const Outputs want = run(*held.front(), xs);
    // Cloned from an instance that has seen no data, so it must behave like a new one. Clearing
    // the vector then destroys all the originals, and the clone has to keep working without them.
    auto clone = held[1]->clone();
    held.clear();
    EXPECT_EQ(run(*make("AutocorrelationPeriodogram", {53, 200}), xs).size(), xs.size());
    EXPECT_EQ(run(*clone, xs), want);
    EXPECT_EQ(run(*make("AutocorrelationPeriodogram", {53, 256}), xs), want);
}

TEST(CyclesPeriodogramTable, FirstBuildsFromManyThreadsAgree) {
    const std::vector<double> xs = fixture(300);
    std::vector<Outputs> got(8);
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < got.size(); ++i) {
        pool.emplace_back([&, i] {
            // No other test here uses the pairs (8, 61) and (20, 61), so their tables are first
            // needed inside these threads, with four threads wanting each.
            IndicatorPtr ind = make("AutocorrelationPeriodogram", {i % 2 ? 8.0 : 20.0, 61});
            got[i] = run(*ind, xs);
        });
    }
    for (auto& th : pool) th.join();
    for (std::size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i], got[i % 2]) << i;
    // Guards against a table being shared too widely: different pairs must not end up with the
    // same values.
    EXPECT_NE(got[0], got[1]);
}

// A build that runs out of memory while making the table leaves nothing
// behind: the next build of the same pair makes a whole table.
TEST(CyclesPeriodogramTable, FailedBuildLeavesNoTable) {
    if (!allocations_can_fail()) GTEST_SKIP() << "the sanitizer runtime owns the allocation functions";
    const std::vector<double> xs = fixture(300);
    // The instance is a temporary that is gone when this statement ends, so it is not alive while
    // the loop below makes its builds fail.
    const Outputs want = run(*make("AutocorrelationPeriodogram", {7, 40}), xs);
    bool built = false;
    // Allows one more allocation on each pass until a build gets through, so the failure point
    // moves through the whole construction. The cap of 64 ends the loop if no build succeeds,
    // which the final check then reports.
    for (long k = 0; !built && k < 64; ++k) {
        fail_allocations_after(k);
        try {
            // The result is destroyed at the end of the try block, so a successful build does not
            // keep its table alive for the check that follows.
            auto r = build_indicator("AutocorrelationPeriodogram", std::vector<double>{7, 40});
            built = r.ok();
        } catch (const std::bad_alloc&) {
        }
        // Allocation must work again before the next line, which itself builds an indicator and
        // collects results. The catch swallows the failure, so this line is reached on both paths.
        fail_allocations_after(-1);
        EXPECT_EQ(run(*make("AutocorrelationPeriodogram", {7, 40}), xs), want) << "after failing at " << k;
    }
    EXPECT_TRUE(built);
}

}  // namespace filters

}  // namespace
}  // namespace zorvik
