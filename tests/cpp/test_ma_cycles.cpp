// Hilbert-transform cycle measures: HtPhasor, HilbertDominantCycle,
// AdaptiveCycle, HtDcPhase, SineWave, HtTrendMode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zorvik/factory.h"
#include "zorvik/steps/hilbert.h"

namespace {

using namespace zorvik;

constexpr double kPi = 3.141592653589793;

// Hands the caller a newly built indicator with no history. The result is moved from because the
// pointer it holds passes to the caller.
IndicatorPtr make(const std::string& name, std::vector<double> params = {}) {
    auto r = build_indicator(name, params);
    EXPECT_TRUE(r.ok()) << name;
    return std::move(r).value();
}

// One price fills all four fields of the bar. The input only points at the local candle, so that
// pointer is good for this one call. An empty result means the indicator gave no value.
std::optional<double> feed(StreamingIndicator& ind, double close) {
    Candle c;
    c.open = c.high = c.low = c.close = close;
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

// Empty results are kept, so entry k belongs to close k + 1.
std::vector<std::optional<double>> run(StreamingIndicator& ind, const std::vector<double>& xs) {
    std::vector<std::optional<double>> out;
    for (double x : xs) out.push_back(feed(ind, x));
    return out;
}

// A drifting price with a 20-bar cycle, then a slower 33-bar one.
std::vector<double> cycle_series(std::size_t n) {
    // The cycle length changes at n / 2, so series of different n aren't prefixes of each other:
    // with 240 closes the 33-bar part starts at index 120. t keeps running across the change, so
    // the wave may jump in phase there. A weaker 7-bar wave lies on top.
    std::vector<double> xs;
    for (std::size_t k = 0; k < n; ++k) {
        double t = static_cast<double>(k);
        double period = k < n / 2 ? 20.0 : 33.0;
        xs.push_back(100.0 + 0.03 * t + 4.0 * std::sin(2.0 * kPi * t / period) +
                     0.7 * std::cos(2.0 * kPi * t / 7.0));
    }
    return xs;
}

struct CycleType {
    const char* name;
    std::size_t warmup;
};
// The 22 follows from the lists filling one after another: 4 prices for the first smoothed value,
// then 6 more closes each to fill the seven smoothed values, the seven detrended ones and the
// seven quadrature ones, so 4 + 6 + 6 + 6. The other types hold back their output until close 50.
const CycleType kTypes[] = {{"HtPhasor", 22},  {"HilbertDominantCycle", 50}, {"AdaptiveCycle", 50},
                            {"HtDcPhase", 50}, {"SineWave", 50},             {"HtTrendMode", 50}};

// The pipeline written out plainly over newest-first lists.
struct Reference {
    std::deque<double> prices, smooth, det, q1s, i1s, hist, closes;
    double i2 = 0, q2 = 0, re = 0, im = 0, period = 0, sp = 0, i1 = 0, q1 = 0;

    // Index 0 is the newest entry and a higher index is older. The oldest is dropped once the list
    // exceeds its size.
    static void put(std::deque<double>& l, double v, std::size_t size) {
        l.push_front(v);
        if (l.size() > size) l.pop_back();
    }
    // Reads up to index 6, so the list must hold seven values; step returns early until it does.
    // The grouping of the terms matters because results are compared exactly and floating-point
    // sums depend on their order.
    static double h(const std::deque<double>& l) {
        return ((0.0962 * l[0] + 0.5769 * l[2]) - 0.5769 * l[4]) - 0.0962 * l[6];
    }
    // True once the period estimate moved.
    bool step(double x) {
        put(closes, x, 50);
        put(prices, x, 4);
        if (prices.size() < 4) return false;
        // Weights 4, 3, 2 and 1 from newest to oldest, over 10.
        double s = (prices[3] + ((4.0 * x + 3.0 * prices[1]) + (prices[2] + prices[2]))) / 10.0;
        put(smooth, s, 7);
        // Stored before the early return below, so it fills from the fourth close on and holds 47
        // values at close 50. phase() limits its window to that size.
        put(hist, s, 50);
        if (smooth.size() < 7) return false;
        // Uses the period of the previous bar, held within 6 to 50. The initial period of 0 counts
        // as 6 and gives 0.99.
        double mult = 0.075 * std::min(std::max(period, 6.0), 50.0) + 0.54;
        put(det, mult * h(smooth), 7);
        if (det.size() < 7) return false;
        q1 = mult * h(det);
        // The filter in h is centred on index 3, so the value three bars back lines up in time
        // with q1.
        i1 = det[3];
        put(q1s, q1, 7);
        put(i1s, i1, 7);
        if (q1s.size() < 7) return false;
        double ji = mult * h(i1s), jq = mult * h(q1s);
        // Both new values are built from the old i2 and q2, and re and im combine new with old.
        // That is why i2 and q2 are overwritten only after those lines.
        double ni2 = 0.8 * i2 + 0.2 * (i1 - jq);
        double nq2 = 0.2 * (q1 + ji) + 0.8 * q2;
        re = 0.8 * re + 0.2 * (nq2 * q2 + ni2 * i2);
        im = 0.8 * im + 0.2 * (ni2 * q2 - nq2 * i2);
        i2 = ni2;
        q2 = nq2;
        // If re or im is practically zero, the angle says nothing and the previous period stands
        // in. Otherwise a full turn divided by the angle per bar gives bars per cycle: 0.314
        // radians is about 20 bars.
        double raw = period;
        if (std::fabs(im) > 2.220446049250313e-16 && std::fabs(re) > 2.220446049250313e-16)
            raw = 6.283185307179586 / std::atan2(im, re);
        // The estimate may move to between 0.67 and 1.5 times the previous period and must then
        // lie in 6 to 50. The order matters at the start: from period 0 the first two limits give
        // 0, and only the floor of 6 gets it going, so the first period is 0.2 * 6 = 1.2.
        raw = std::min(std::max(std::max(std::min(raw, 1.5 * period), 0.67 * period), 6.0), 50.0);
        period = 0.8 * period + 0.2 * raw;
        sp = 0.67 * sp + 0.33 * period;
        return true;
    }
    // Call it only after step has returned true, since it divides by sp. The window is sp rounded
    // to the nearest whole bar, at least 1 and at most the stored history.
    double phase() const {
        double r = std::floor(sp + 0.5);
        std::size_t n = std::min<std::size_t>(r < 1.0 ? 1 : static_cast<std::size_t>(r), hist.size());
        double real = 0.0, imag = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            double a = (static_cast<double>(2 * k) * kPi) / static_cast<double>(n);
            real = real + std::sin(a) * hist[k];
            imag = imag + std::cos(a) * hist[k];
        }
        // With imag near zero the quotient is useless, so the sign of real decides between 0 and
        // 180 degrees.
        double ph = std::fabs(imag) > 0.001 ? std::atan(real / imag) * 57.29577951308232 + 90.0
                                            : (real < 0.0 ? 0.0 : 180.0);
        ph = 360.0 / sp + ph;
        // atan covers only half a turn, and a negative imag marks the other half. Angles above 315
        // then drop by a full turn, so 330 becomes -30.
        if (imag < 0.0) ph += 180.0;
        if (ph > 315.0) ph -= 360.0;
        return ph;
    }
};

TEST(MaCyclesFactory, WarmupMatchesFirstValueAndParametersAreIgnored) {
    std::vector<double> xs = cycle_series(120);
    for (const CycleType& t : kTypes) {
        SCOPED_TRACE(t.name);
        IndicatorPtr plain = make(t.name);
        // A NaN or a negative length would show up in the values if the parameters were used.
        IndicatorPtr extra = make(t.name, {14.0, -2.5, std::nan("")});
        EXPECT_EQ(plain->warmup_period(), t.warmup);
        EXPECT_EQ(extra->warmup_period(), t.warmup);
        auto a = run(*plain, xs);
        auto b = run(*extra, xs);
        for (std::size_t k = 0; k < xs.size(); ++k) {
            // k counts from 0, so a warmup of 22 means that index 21 holds the first value.
            // Comparing the flags also catches a gap later on.
            EXPECT_EQ(a[k].has_value(), k + 1 >= t.warmup) << "close " << k + 1;
            EXPECT_EQ(a[k], b[k]) << "close " << k + 1;
        }
    }
}

TEST(MaCyclesValues, MatchPlainComputation) {
    std::vector<double> xs = cycle_series(240);
    // These run side by side with one Reference on the same closes. HtTrendMode is not among them
    // because Reference has no trend rule.
    IndicatorPtr phasor = make("HtPhasor"), dc = make("HilbertDominantCycle"),
                 adaptive = make("AdaptiveCycle"), phase = make("HtDcPhase"), sine = make("SineWave");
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
            // The comparison is exact, so Reference has to perform the same operations in the same
            // order; regrouping a sum there can fail this test.
            EXPECT_EQ(*v, ref.i1);
            EXPECT_EQ(outs[0].value, ref.i1);
            EXPECT_EQ(outs[1].value, ref.q1);
        }
        auto sp = feed(*dc, xs[k]);
        auto half = feed(*adaptive, xs[k]);
        auto ph = feed(*phase, xs[k]);
        auto sn = feed(*sine, xs[k]);
        // The reference has a period from close 22, but these four give values only from close 50.
        // The skip comes after the feeds so that their state keeps up.
        if (k + 1 < 50) continue;
        ASSERT_TRUE(sp && half && ph && sn);
        EXPECT_EQ(*sp, ref.sp);
        // Half the period, rounded with halves away from zero and held within 3 to 25: a period of
        // 33 gives 16.5 and so 17.
        EXPECT_EQ(*half, std::min(std::max(std::round(ref.sp * 0.5), 3.0), 25.0));
        EXPECT_EQ(*ph, ref.phase());
        EXPECT_EQ(*sn, std::sin(ref.phase() * 0.017453292519943295));
    }
}

TEST(MaCyclesValues, PhaseTableHoldsTheMathLibraryValues) {
    // Each pair is the C library's sine and cosine of 2 pi k / n, evaluated at
    // run time (a table folded at compile time differs in the last place for
    // a few angles, such as k = 11 of n = 19).
    for (std::size_t n = 1; n <= 50; ++n) {
        std::span<const SinCos> tw = dc_phasor_twiddles(n);
        ASSERT_EQ(tw.size(), n);
        for (std::size_t k = 0; k < n; ++k) {
            // Reading the angle back from a volatile hides its value from the compiler, so sine
            // and cosine can't be folded. The expression matches the one in Reference::phase, term
            // by term.
            volatile double angle = (static_cast<double>(2 * k) * kPi) / static_cast<double>(n);
            double a = angle;
            EXPECT_EQ(tw[k].sin, std::sin(a)) << n << " " << k;
            EXPECT_EQ(tw[k].cos, std::cos(a)) << n << " " << k;
        }
    }
    EXPECT_TRUE(dc_phasor_twiddles(0).empty());
}

TEST(MaCyclesValues, FlatZeroSeries) {
    // Nothing to measure: the period climbs from 1.2 by P <- 0.8 P + 0.2 max(P, 6),
    // and the phase is 180 degrees plus the 360 / SP term.
    IndicatorPtr dc = make("HilbertDominantCycle"), phase = make("HtDcPhase");
    double period = 0.0, sp = 0.0;
    for (int k = 1; k <= 60; ++k) {
        // Close 22 is the first with a period estimate, so the expected recursion starts there. On
        // zeros re and im stay 0 and the old period is carried over, raised to 6.
        if (k >= 22) {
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
        // real and imag are both 0, which selects 180. By close 50 sp is almost 6, so the sum is
        // near 240 and the wrap at 315 doesn't apply.
        EXPECT_EQ(*ph, 360.0 / sp + 180.0);
    }
}

TEST(MaCyclesValues, PureCycleAndSteadyTrend) {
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
        // The first 100 closes only let the smoothed period settle.
        if (k < 100) continue;
        ASSERT_TRUE(sp && half && c && r);
        EXPECT_NEAR(*sp, 20.0, 0.5);
        // Exact although the period is not: anything from 19.5 to 20.5 halves to 9.75 to 10.25 and
        // rounds to 10.
        EXPECT_EQ(*half, 10.0);
        EXPECT_EQ(*c, 0.0) << "close " << k + 1;
        EXPECT_EQ(*r, 1.0) << "close " << k + 1;
    }
}

TEST(MaCyclesRefusal, NonFiniteCloseChangesNothing) {
    std::vector<double> clean = cycle_series(160);
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const CycleType& t : kTypes) {
        SCOPED_TRACE(t.name);
        IndicatorPtr a = make(t.name), b = make(t.name);
        std::size_t inserted = 0;
        for (std::size_t k = 0; k < clean.size(); ++k) {
            // The three spots are the filling of the price list, the moment just before HtPhasor's
            // first value, and a point where the six types are all running. The counter gives each
            // spot a different bad value, and only b receives it.
            if (k == 2 || k == 21 || k == 60) {
                EXPECT_FALSE(feed(*b, bad[inserted++ % 3]).has_value());
            }
            auto va = feed(*a, clean[k]);
            auto vb = feed(*b, clean[k]);
            ASSERT_EQ(va, vb) << "close " << k + 1;
            // The second output isn't part of the returned value, so it needs its own check.
            // Before the first value there are no outputs to index.
            if (std::string(t.name) == "HtPhasor" && va) {
                ASSERT_EQ(a->outputs()[1].value, b->outputs()[1].value);
            }
        }
    }
}

TEST(MaCyclesRefusal, OutsizedClosesDoNotFreezeTheCycle) {
    // A few absurd closes overflow the discriminator. Once they have left the
    // lists the measure must track the data again, as a fresh one does.
    std::vector<double> xs = cycle_series(600);
    for (const CycleType& t : kTypes) {
        SCOPED_TRACE(t.name);
        IndicatorPtr hit = make(t.name), fresh = make(t.name);
        // 60 closes put each type past its warmup, so the extreme closes hit a running state.
        for (std::size_t k = 0; k < 60; ++k) feed(*hit, xs[k]);
        for (double x : {1e300, -1e300, 1.7e308, 3.0}) {
            auto v = feed(*hit, x);
            // A step may withhold its value here, but one that is given must be finite.
            if (v) {
                EXPECT_TRUE(std::isfinite(*v));
            }
        }
        std::optional<double> last_hit, last_fresh;
        for (std::size_t k = 60; k < xs.size(); ++k) {
            auto v = feed(*hit, xs[k]);
            if (k > 200) {
                ASSERT_TRUE(v) << "close " << k;
                ASSERT_TRUE(std::isfinite(*v));
            }
            last_hit = v;
        }
        // The fresh instance sees only the last 300 closes, which is the 33-bar half of the
        // series. The recursions forget their start only gradually, so the two end close together
        // but not bit for bit.
        for (std::size_t k = 300; k < xs.size(); ++k) last_fresh = feed(*fresh, xs[k]);
        ASSERT_TRUE(last_hit && last_fresh);
        EXPECT_NEAR(*last_hit, *last_fresh, 1e-6 * std::max(1.0, std::fabs(*last_fresh)));
    }
}

TEST(MaCyclesConcurrency, FirstUseFromManyThreadsAgrees) {
    std::vector<double> xs = cycle_series(120);
    // Sized before the threads start. A thread writes only its own element, so no lock is needed,
    // and nothing is read until they have been joined.
    std::vector<std::vector<std::optional<double>>> got(6);
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // i is captured by value because the loop goes on changing it while threads run.
        pool.emplace_back([&, i] {
            IndicatorPtr ind = make(i % 2 ? "SineWave" : "HtTrendMode");
            got[i] = run(*ind, xs);
        });
    }
    for (auto& th : pool) th.join();
    // Even slots hold HtTrendMode and odd ones SineWave, so i % 2 finds the first run of the same
    // type.
    for (std::size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i], got[i % 2]);
}

}  // namespace
