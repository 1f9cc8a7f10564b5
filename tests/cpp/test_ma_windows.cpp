// Weighted, geometric, median, midpoint and volume-weighted averages, Inertia,
// and the shared window steps they are built on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/factory.h"
#include "zorvik/steps/linreg.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/steps/rvi_volatility.h"
#include "zorvik/windows/sorted_window.h"
#include "zorvik/steps/wma.h"

namespace zorvik {
namespace {

// Feeds fixed price series to indicators built by name and to the step classes beneath them, and
// checks the stream of optional results. In the indicator tests, make builds an instance, run
// pushes bars through it one at a time, and the resulting Series holds one entry per bar, empty
// where no value came out. The ref_ functions recompute each average window from the raw closes
// instead of carrying running sums, so they cannot share a drift with the streaming code.
// Indicators keep state between updates, so bar order matters and each comparison starts from a
// fresh instance. The later tests drive the step classes directly with hand-worked inputs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Series = std::vector<std::optional<double>>;

// A valid bar around the given close, with a volume that varies.
Candle bar(double close, double volume) {
    Candle c;
    c.open = close;
    // The range stays valid at extreme closes as well: at 1e200 adding 1.0 changes nothing, so
    // high, low and close become equal. A NaN or infinite close spreads to all four prices.
    c.high = close + 1.0;
    c.low = close - 1.0;
    c.close = close;
    c.volume = volume;
    return c;
}

IndicatorPtr make(const char* name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed build
    // is therefore recorded and a null pointer returned, which callers have to check before they
    // dereference it.
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : nullptr;
}

Series run(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    Series out;
    // The indicator is not reset here, so a second call on the same instance continues the stream.
    // The Evwma overflow check relies on that to slip a bar in between two runs.
    for (const Candle& c : bars) {
        StepInput in;
        in.candle = &c;
        out.push_back(ind.update(in));
    }
    return out;
}

Series run_closes(const char* name, std::vector<double> params, const std::vector<double>& closes) {
    std::vector<Candle> bars;
    // The constant volume of 1.0 is filler, so this helper suits indicators whose result depends
    // on the closes alone.
    for (double x : closes) bars.push_back(bar(x, 1.0));
    auto ind = make(name, std::move(params));
    return run(*ind, bars);
}

// A wavy series with repeats and a level shift, long enough to cross the
// periodic exact re-sums of every window.
std::vector<Candle> fixture(std::size_t n) {
    std::vector<Candle> bars;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        // The term (i * 7) % 5 cycles through 0, 2, 4, 1, 3, and the jump of 50 begins just after
        // the middle, so windows that span it mix two price levels.
        double close = 100.0 + 10.0 * std::sin(t * 0.37) + static_cast<double>((i * 7) % 5) + (i > n / 2 ? 50.0 : 0.0);
        // The volume is zero on one bar in eleven (i = 0, 11, 22 and so on), so a window of two or
        // more bars always holds some volume here. Windows without volume are tested by hand-made
        // bars instead.
        double volume = static_cast<double>((i * 13) % 11);  // zero now and then
        bars.push_back(bar(close, volume));
    }
    return bars;
}

std::vector<double> closes_of(const std::vector<Candle>& bars) {
    std::vector<double> v;
    for (const auto& c : bars) v.push_back(c.close);
    return v;
}

// --- independent window formulas ---------------------------------------

std::vector<double> tail(const std::vector<double>& v, std::size_t end, std::size_t n) {
    // Copies the n values that end just before index end. It needs n <= end <= v.size(): end - n
    // is unsigned and would wrap, which is why callers test end < n first.
    return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(end - n), v.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<double> ref_wma(const std::vector<double>& v, std::size_t end, std::size_t n) {
    if (end < n) return std::nullopt;
    double num = 0.0;
    auto w = tail(v, end, n);
    // The oldest value has weight 1 and the newest weight n. For 1, 2, 3 the sum is 1 + 4 + 9 =
    // 14, divided by 3 * 4 / 2 = 6.
    for (std::size_t i = 0; i < n; ++i) num += static_cast<double>(i + 1) * w[i];
    return num / (static_cast<double>(n) * static_cast<double>(n + 1) / 2.0);
}

std::optional<double> ref_sma(const std::vector<double>& v, std::size_t end, std::size_t n) {
    if (end < n) return std::nullopt;
    double s = 0.0;
    for (double x : tail(v, end, n)) s += x;
    return s / static_cast<double>(n);
}

// Applies a window formula to a derived series of optional values.
std::vector<double> defined(const Series& s) {
    std::vector<double> v;
    // Dropping the empty entries lets a second average count its window from the first defined
    // value rather than from the first bar.
    for (auto& x : s)
        if (x) v.push_back(*x);
    return v;
}

Series ref_hma(const std::vector<double>& c, std::size_t period) {
    // The lower bound of 1 matters for period 1, where period / 2 is 0. Period 9 gives half 4 and
    // root 3, so the first result needs 9 + 3 - 1 = 11 closes.
    std::size_t half = std::max<std::size_t>(1, period / 2);
    std::size_t root = std::max<std::size_t>(1, static_cast<std::size_t>(std::round(std::sqrt(double(period)))));
    Series raw, out;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        auto h = ref_wma(c, e, half), f = ref_wma(c, e, period);
        // The raw value exists only when both averages do, which means from the full period
        // onwards, since half is never longer than the period.
        raw.push_back(h && f ? std::optional<double>(2.0 * *h - *f) : std::nullopt);
        auto r = defined(raw);
        out.push_back(raw.back() ? ref_wma(r, r.size(), root) : std::nullopt);
    }
    return out;
}

Series ref_trima(const std::vector<double>& c, std::size_t period) {
    Series first, out;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        // The two lengths add up to period + 1, so the first result falls exactly on the period-th
        // close. Period 6 uses 3 and then 4; period 5 uses 3 and 3.
        first.push_back(ref_sma(c, e, period - period / 2));
        auto f = defined(first);
        out.push_back(first.back() ? ref_sma(f, f.size(), period / 2 + 1) : std::nullopt);
    }
    return out;
}

Series ref_weighted(const std::vector<double>& c, std::size_t n, const std::vector<double>& w) {
    double wsum = 0.0;
    for (double x : w) wsum += x;
    Series out;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        if (e < n) {
            out.push_back(std::nullopt);
            continue;
        }
        auto win = tail(c, e, n);
        double acc = 0.0;
        // Weight 0 belongs to the oldest value in the window. Dividing by the weight sum
        // afterwards means the weight functions need not return normalised weights.
        for (std::size_t i = 0; i < n; ++i) acc += w[i] * win[i];
        out.push_back(acc / wsum);
    }
    return out;
}

std::vector<double> sine_weights(std::size_t n) {
    std::vector<double> w;
    // Dividing by n + 1 keeps both end weights above zero. For n = 3 the angles are 45, 90 and 135
    // degrees, giving about 0.707, 1 and 0.707; for n = 1 the single weight is 1.
    for (std::size_t i = 0; i < n; ++i) w.push_back(std::sin(double(i + 1) * std::numbers::pi / double(n + 1)));
    return w;
}

std::vector<double> alma_weights(std::size_t n, double offset, double sigma) {
    std::vector<double> w;
    // m is the position of the peak, counted from the oldest value, and s is the width. Period 9
    // with offset 0.85 and sigma 6 gives m = 6.8 and s = 1.5, so index 7 weighs most. A larger
    // sigma makes the curve narrower.
    double m = offset * double(n - 1), s = double(n) / sigma;
    for (std::size_t i = 0; i < n; ++i) w.push_back(std::exp(-(double(i) - m) * (double(i) - m) / (2.0 * s * s)));
    return w;
}

template <class F>
Series ref_window(const std::vector<double>& c, std::size_t n, F f) {
    Series out;
    // f receives exactly n values, oldest first. The explicit optional around its result is
    // required because nullopt and a plain double have no common type in a conditional expression.
    for (std::size_t e = 1; e <= c.size(); ++e) out.push_back(e < n ? std::nullopt : std::optional<double>(f(tail(c, e, n))));
    return out;
}

double ref_median(std::vector<double> w) {
    // The window is taken by value so that sorting leaves the caller's data alone. It must not be
    // empty, as the even branch would then index below zero.
    std::sort(w.begin(), w.end());
    std::size_t n = w.size();
    return n % 2 ? w[n / 2] : (w[n / 2 - 1] + w[n / 2]) / 2.0;
}

double ref_geometric(const std::vector<double>& w) {
    double p = 1.0;
    // The product is formed directly, which is fine for short windows of moderate positive closes:
    // four values near 160 give about 6.6e8. Long windows could overflow, and a negative product
    // has no real fractional power in std::pow.
    for (double x : w) p *= x;
    return std::pow(p, 1.0 / double(w.size()));
}

double ref_midpoint(const std::vector<double>& w) {
    // The result is a pair of iterators into w, so an empty window would make both dereferences
    // invalid. For 1, 5, 3 the midpoint is (1 + 5) / 2 = 3.
    auto [lo, hi] = std::minmax_element(w.begin(), w.end());
    return (*lo + *hi) / 2.0;
}

Series ref_vwma(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    for (std::size_t e = 1; e <= bars.size(); ++e) {
        if (e < n) {
            out.push_back(std::nullopt);
            continue;
        }
        double pv = 0.0, vol = 0.0, price = 0.0;
        for (std::size_t i = e - n; i < e; ++i) {
            pv += bars[i].close * bars[i].volume;
            vol += bars[i].volume;
            price += bars[i].close;
        }
        // With no volume in the window the weighted quotient would be 0 / 0, so the plain mean of
        // the closes takes its place.
        out.push_back(vol > 0.0 ? pv / vol : price / double(n));
    }
    return out;
}

// Two-pass RVI, then the least-squares line of its last m values.
Series ref_inertia(const std::vector<double>& c, std::size_t n, std::size_t m) {
    Series rvi;
    std::optional<double> up, down;
    std::vector<double> ups, downs;
    for (std::size_t e = 1; e <= c.size(); ++e) {
        if (e < n) {
            rvi.push_back(std::nullopt);
            continue;
        }
        auto w = tail(c, e, n);
        double mean = 0.0, var = 0.0;
        for (double x : w) mean += x / double(n);
        for (double x : w) var += (x - mean) * (x - mean) / double(n);
        // Reading c[e - 2] is valid only because e >= n and n is at least 2; with n = 1 the index
        // would wrap on the first close.
        double sd = std::sqrt(var), x = c[e - 1], pc = c[e - 2];
        // The whole deviation goes to one side according to the direction of the last close. An
        // unchanged close adds zero to both sides, though both averages still decay.
        double u = x > pc ? sd : 0.0, d = x < pc ? sd : 0.0;
        if (up) {
            // After the seed, each average keeps (n - 1) / n of its old value and takes 1 / n of
            // the new one. With n = 4, an average of 2 and an input of 6 give (2 * 3 + 6) / 4 = 3.
            up = (*up * double(n - 1) + u) / double(n);
            down = (*down * double(n - 1) + d) / double(n);
        } else {
            ups.push_back(u);
            downs.push_back(d);
            // Seeding needs n deviations, and the first deviation needs n closes, so the first RVI
            // arrives on close 2n - 1. The step that completes the seed falls through and yields a
            // value.
            if (ups.size() < n) {
                rvi.push_back(std::nullopt);
                continue;
            }
            up = 0.0, down = 0.0;
            for (std::size_t i = 0; i < n; ++i) *up += ups[i] / double(n), *down += downs[i] / double(n);
        }
        double s = *up + *down;
        // When neither side has moved the ratio would be 0 / 0, and the neutral 50 is used.
        rvi.push_back(s == 0.0 ? 50.0 : 100.0 * *up / s);
    }
    Series out;
    for (std::size_t e = 1; e <= rvi.size(); ++e) {
        auto v = defined(Series(rvi.begin(), rvi.begin() + static_cast<std::ptrdiff_t>(e)));
        if (!rvi[e - 1] || v.size() < m) {
            out.push_back(std::nullopt);
            continue;
        }
        auto w = tail(v, v.size(), m);
        // Positions run from 0 to m - 1, so their mean is (m - 1) / 2. For m = 5 that is 2 and sxx
        // is 4 + 1 + 0 + 1 + 4 = 10. With m = 1, sxx would be zero, so m must be at least 2.
        double xm = double(m - 1) / 2.0, ym = 0.0;
        for (double y : w) ym += y / double(m);
        double sxy = 0.0, sxx = 0.0;
        for (std::size_t i = 0; i < m; ++i) sxy += (double(i) - xm) * (w[i] - ym), sxx += (double(i) - xm) * (double(i) - xm);
        // Evaluates the fitted line at the newest position, m - 1, rather than returning its mean
        // or slope.
        out.push_back(ym + sxy / sxx * (double(m - 1) - xm));
    }
    return out;
}

void expect_series_near(const Series& got, const Series& want, double tol, const std::string& what) {
    // A failed ASSERT leaves only this helper, not the calling test, so the remaining comparisons
    // there still run.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].has_value(), want[i].has_value()) << what << " at input " << i;
        if (got[i]) {
            // The tolerance is relative for expected values above 1 in size and absolute below
            // that: 1e-12 at a value of 150 allows 1.5e-10. A tolerance of 0 demands equality.
            EXPECT_NEAR(*got[i], *want[i], tol * std::max(1.0, std::fabs(*want[i]))) << what << " at input " << i;
        }
    }
}

// --- indicator types -----------------------------------------------------

struct TypeCase {
    const char* name;
    std::vector<double> params;
};

// Two tests walk through this table. The entries with period 1 cover the shortest window, where a
// value is due on the very first bar.
const std::vector<TypeCase> kTypes = {
    {"Wma", {5}},          {"Hma", {9}},       {"Trima", {6}},     {"SineWeightedMa", {7}}, {"Alma", {9, 0.85, 6}},
    {"GeometricMa", {4}},  {"MedianMa", {6}},  {"MidPoint", {5}},  {"Vwma", {4}},           {"Evwma", {3}},
    {"Inertia", {4, 5}},   {"Wma", {1}},       {"Hma", {1}},       {"Trima", {1}},          {"MedianMa", {1}},
};

TEST(MaWindowsTypes, FirstValueComesAtWarmupAndThenEveryStep) {
    auto bars = fixture(120);
    for (const auto& tc : kTypes) {
        auto ind = make(tc.name, tc.params);
        ASSERT_TRUE(ind);
        auto out = run(*ind, bars);
        std::size_t first = std::find_if(out.begin(), out.end(), [](auto& v) { return v.has_value(); }) - out.begin();
        // first is a zero-based index, hence the + 1. If no value ever appeared, first would equal
        // the series length and the comparison would fail here before the loop below could pass
        // with nothing to check.
        EXPECT_EQ(first + 1, ind->warmup_period()) << tc.name;
        for (std::size_t i = first; i < out.size(); ++i) ASSERT_TRUE(out[i]) << tc.name << " at " << i;
        EXPECT_TRUE(ind->outputs().empty()) << tc.name;
    }
}

TEST(MaWindowsTypes, MatchIndependentWindowFormulas) {
    auto bars = fixture(400);
    auto c = closes_of(bars);
    auto run_type = [&](const char* name, std::vector<double> params) { return run(*make(name, params), bars); };
    // ref_window has already cut the slice to five values, so ref_wma is told to use all of it and
    // its optional always holds a value.
    expect_series_near(run_type("Wma", {5}), ref_window(c, 5, [](auto w) { return *ref_wma(w, w.size(), w.size()); }), 1e-12, "Wma");
    expect_series_near(run_type("Hma", {9}), ref_hma(c, 9), 1e-11, "Hma");
    expect_series_near(run_type("Hma", {4}), ref_hma(c, 4), 1e-11, "Hma 4");
    expect_series_near(run_type("Trima", {6}), ref_trima(c, 6), 1e-12, "Trima 6");
    expect_series_near(run_type("Trima", {5}), ref_trima(c, 5), 1e-12, "Trima 5");
    expect_series_near(run_type("SineWeightedMa", {7}), ref_weighted(c, 7, sine_weights(7)), 1e-12, "SineWeightedMa");
    expect_series_near(run_type("Alma", {9, 0.85, 6}), ref_weighted(c, 9, alma_weights(9, 0.85, 6)), 1e-12, "Alma");
    expect_series_near(run_type("Alma", {4, 0.0, 2}), ref_weighted(c, 4, alma_weights(4, 0.0, 2)), 1e-12, "Alma offset 0");
    expect_series_near(run_type("GeometricMa", {4}), ref_window(c, 4, ref_geometric), 1e-12, "GeometricMa");
    // Zero tolerance is possible because a median picks entries, or halves the sum of two, and
    // carries no running sum whose rounding could differ. The midpoint is compared the same way.
    expect_series_near(run_type("MedianMa", {6}), ref_window(c, 6, ref_median), 0.0, "MedianMa even");
    expect_series_near(run_type("MedianMa", {5}), ref_window(c, 5, ref_median), 0.0, "MedianMa odd");
    expect_series_near(run_type("MidPoint", {5}), ref_window(c, 5, ref_midpoint), 0.0, "MidPoint");
    expect_series_near(run_type("Vwma", {4}), ref_vwma(bars, 4), 1e-12, "Vwma");
    // The first value is due on close 2 * 4 - 1 + 5 - 1 = 11: seven closes for the first RVI and
    // four more to fill the regression window.
    expect_series_near(run_type("Inertia", {4, 5}), ref_inertia(c, 4, 5), 1e-9, "Inertia");
}

TEST(MaWindowsTypes, KnownValuesOnSmallFixtures) {
    auto w = run_closes("Wma", {3}, {1, 2, 3, 4});
    EXPECT_FALSE(w[1]);
    EXPECT_DOUBLE_EQ(*w[2], 14.0 / 6.0);
    EXPECT_DOUBLE_EQ(*w[3], 20.0 / 6.0);
    EXPECT_NEAR(*run_closes("GeometricMa", {2}, {1, 4})[1], 2.0, 1e-15);
    EXPECT_EQ(*run_closes("MedianMa", {4}, {1, 3, 2, 10})[3], 2.5);
    EXPECT_EQ(*run_closes("MedianMa", {3}, {5, 1, 3})[2], 3.0);
    auto mp = run_closes("MidPoint", {3}, {1, 5, 3, 2});
    EXPECT_EQ(*mp[2], 3.0);
    EXPECT_EQ(*mp[3], 3.5);
    // Midpoints of values near the largest double stay finite.
    EXPECT_EQ(*run_closes("MedianMa", {2}, {1.7e308, 1.7e308})[1], 1.7e308);
    // The plain sum of the two values, 3.4e308, is infinite, so adding first and halving
    // afterwards could not give this result.
    EXPECT_EQ(*run_closes("MidPoint", {2}, {1.7e308, 1.7e308})[1], 1.7e308);
    // A window of one must hand the close back exactly. GeometricMa is left out because it refuses
    // the -2.0 in this series.
    for (const char* name : {"Wma", "Hma", "Trima", "SineWeightedMa", "MedianMa", "MidPoint"}) {
        auto one = run_closes(name, {1}, {3.5, -2.0, 7.25});
        EXPECT_EQ(*one[0], 3.5) << name;
        EXPECT_EQ(*one[2], 7.25) << name;
    }
    EXPECT_EQ(*run_closes("Alma", {1, 0.5, 6}, {3.5, -2.0})[1], -2.0);

    auto vwma = make("Vwma", {2});
    auto v = run(*vwma, {bar(10, 1), bar(20, 3), bar(30, 0), bar(40, 0)});
    // The full window gives (10 * 1 + 20 * 3) / (1 + 3) = 70 / 4 = 17.5.
    EXPECT_EQ(*v[1], 17.5);
    EXPECT_EQ(*v[3], 35.0);  // no volume in the window: plain mean of the closes

    // Volumes 0.1 and 0.2 leave a residue of 2.8e-17 in the running volume sum
    // once they have left the window; the window still has no volume.
    auto residue = make("Vwma", {3});
    auto r = run(*residue, {bar(10, 1), bar(11, 1), bar(12, 1), bar(13, 0.1), bar(50, 0.2), bar(15, 0), bar(16, 0),
                            bar(17, 0)});
    // The last window holds 15, 16 and 17, all with zero volume, so the plain mean is due.
    // Treating the residue as real volume would divide one rounding error by another.
    EXPECT_EQ(*r[7], 16.0);

    auto evwma = make("Evwma", {2});
    auto e = run(*evwma, {bar(10, 1), bar(20, 3), bar(30, 1), bar(40, 0), bar(50, 0), bar(60, 2)});
    EXPECT_FALSE(e[0]);
    EXPECT_EQ(*e[1], 20.0);                           // seeded by the close
    // The bar's own volume weighs its close and the rest of the window's volume weighs the
    // previous value: (30 + 60) / 4 = 22.5. The next bar has no volume, so 22.5 stands there too.
    EXPECT_EQ(*e[2], (30.0 * 1 + 3.0 * 20.0) / 4.0);  // window volumes 3 and 1
    EXPECT_EQ(*e[4], *e[3]);                          // no volume: last value repeated
    EXPECT_EQ(*e[5], 60.0);                           // the bar holds the whole window volume

    // A bar whose price x volume, or whose volume added to the window's,
    // overflows is refused; the bars after it read as if it had not come.
    struct Overflow {
        double period;
        Candle intruder;
    };
    // The first bar overflows in the product, 1e200 * 1e200. The second has a finite product of
    // 8.5e307, but its volume joins the 1e308 already in the window and passes the largest double.
    for (const Overflow& o : {Overflow{2, bar(1e200, 1e200)}, Overflow{3, bar(0.5, 1.7e308)}}) {
        std::vector<Candle> calm = {bar(1, 1), bar(0.5, 1e308), bar(0.75, 1), bar(0.6, 2), bar(0.9, 1), bar(0.8, 3)};
        auto want = run(*make("Evwma", {o.period}), calm);
        auto spiked = make("Evwma", {o.period});
        run(*spiked, {calm[0], calm[1]});
        StepInput in;
        in.candle = &o.intruder;
        // With period 3 this is the third bar, on which a first value would be due, so an empty
        // result shows a refusal and not merely an unfinished warm-up.
        EXPECT_FALSE(spiked->update(in)) << o.period;
        auto got = run(*spiked, std::vector<Candle>(calm.begin() + 2, calm.end()));
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i]) << o.period << " at " << i;
            // The index is shifted by 2 because the first two calm bars went in before the
            // intruder. Equality is exact: a refused bar may leave no rounding trace in the sums.
            EXPECT_EQ(*got[i], *want[i + 2]) << o.period << " at " << i;
        }
    }
}

TEST(MaWindowsTypes, RefusedInputChangesNothing) {
    auto bars = fixture(200);
    for (const auto& tc : kTypes) {
        auto clean = make(tc.name, tc.params);
        auto dirty = make(tc.name, tc.params);
        auto want = run(*clean, bars);
        std::vector<Candle> bad_bars = {bar(kNaN, 1), bar(std::numeric_limits<double>::infinity(), 1)};
        Candle inverted = bar(100, 1);
        std::swap(inverted.high, inverted.low);
        Candle negative_volume = bar(100, -1);
        bad_bars.push_back(inverted);
        bad_bars.push_back(negative_volume);
        // These types read more of the bar than its close, so the inverted range and the negative
        // volume must be refused too. For the others those two bars carry a usable close of 100
        // and would count as ordinary input.
        const bool whole_bar = std::string(tc.name) == "Vwma" || std::string(tc.name) == "Evwma" ||
                               std::string(tc.name) == "Inertia";
        Series got;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            // Bar 3 falls inside the warm-up of the longer types, and bar 40 comes well after
            // every type in the table has started giving values.
            if (i == 3 || i == 40) {
                for (const Candle& b : bad_bars) {
                    if (!whole_bar && std::isfinite(b.close)) continue;  // close-fed types read only the close
                    StepInput in;
                    in.candle = &b;
                    EXPECT_FALSE(dirty->update(in)) << tc.name;
                }
            }
            StepInput in;
            in.candle = &bars[i];
            got.push_back(dirty->update(in));
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].has_value(), want[i].has_value()) << tc.name << " at " << i;
            if (got[i]) {
                // Comparing bytes is stricter than ==, which would treat -0.0 and +0.0 as equal.
                EXPECT_EQ(std::memcmp(&*got[i], &*want[i], sizeof(double)), 0) << tc.name << " at " << i;
            }
        }
    }
    // GeometricMa also refuses closes that have no logarithm.
    auto g = run_closes("GeometricMa", {2}, {1, 0.0, -1.0, 4});
    EXPECT_FALSE(g[1]);
    EXPECT_FALSE(g[2]);
    // The two refused closes take no place in the window, so 4 is paired with the 1 from the start
    // and the result is sqrt(1 * 4) = 2.
    EXPECT_NEAR(*g[3], 2.0, 1e-15);
}

// Closes near the largest double overflow the running sums; once they have
// left the window the values come back, long before the periodic exact
// re-sum would rebuild the sums.
TEST(MaWindowsTypes, ValuesComeBackSoonAfterOverflowingCloses) {
    const std::vector<TypeCase> cases = {
        {"Wma", {20}}, {"Hma", {16}}, {"Trima", {20}}, {"Vwma", {20}}, {"Vidya", {5, 20}}, {"Sma", {20}},
    };
    for (const TypeCase& tc : cases) {
        auto bars = fixture(30);
        // Two closes of 1.5e308 in one window already sum to infinity. Subtracting an infinite
        // term later would leave NaN in a running sum, so simply sliding the window on cannot
        // repair it.
        for (double x : {0.5, 1.5e308, 0.5, 1.5e308, 0.5}) bars.push_back(bar(x, 1e308));
        const std::size_t calm_from = bars.size();
        auto calm = fixture(120);
        bars.insert(bars.end(), calm.begin(), calm.end());
        auto out = run(*make(tc.name, tc.params), bars);
        // The 80 bars of slack are well above the window of 20. The whole series has 155 bars,
        // while the rebuild WmaState makes on input 17 * period would come at 340 for this length.
        for (std::size_t i = calm_from + 80; i < out.size(); ++i) {
            ASSERT_TRUE(out[i]) << tc.name << " at " << i;
            EXPECT_TRUE(std::isfinite(*out[i])) << tc.name << " at " << i;
        }
    }
}

TEST(MaWindowsTypes, ParameterErrors) {
    const std::string max_text = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string message;
    };
    // Some rows have several bad values and so fix the order of the checks: Alma with 16777217,
    // 1.5 and 0 must report the period, not the offset or sigma.
    const std::vector<Case> cases = {
        {"Wma", {1e-300}, "period must be greater than zero"},
        {"Hma", {16777217}, max_text},
        {"Trima", {1e300}, max_text},
        {"SineWeightedMa", {0}, "parameter #0 must be a positive integer, got 0"},
        {"GeometricMa", {16777217}, max_text},
        {"MedianMa", {1e-300}, "period must be greater than zero"},
        {"MidPoint", {16777217}, max_text},
        {"Vwma", {}, "missing parameter #0"},
        {"Evwma", {16777217}, max_text},
        {"Alma", {5, 0.5}, "missing parameter #2"},
        {"Alma", {16777217, 1.5, 0}, max_text},
        {"Alma", {5, 1.5, 6}, "invalid period: ALMA offset must be a finite value in [0, 1]"},
        {"Alma", {5, -0.0001, 6}, "invalid period: ALMA offset must be a finite value in [0, 1]"},
        {"Alma", {5, 0.85, 0}, "invalid period: ALMA sigma must be a finite positive value"},
        {"Alma", {5, 0.85, -0.0}, "invalid period: ALMA sigma must be a finite positive value"},
        // Every weight would underflow to zero and be divided by a zero sum.
        {"Alma", {10, 0.85, 1e6},
         "invalid period: ALMA sigma is too large for this period and offset: every weight is zero"},
        {"Alma", {10, 0.85, 1e300},
         "invalid period: ALMA sigma is too large for this period and offset: every weight is zero"},
        {"Inertia", {1e-300, 1}, "period must be greater than zero"},
        {"Inertia", {5, 1e-300}, "period must be greater than zero"},
        {"Inertia", {1, 5}, "invalid period: RVI period must be >= 2"},
        {"Inertia", {16777217, 1}, max_text},
        {"Inertia", {5, 1}, "invalid period: linear regression needs period >= 2"},
        {"Inertia", {5, 16777217}, max_text},
        {"Inertia", {5}, "missing parameter #1"},
    };
    for (const auto& c : cases) {
        auto r = build_indicator(c.name, c.params);
        // ASSERT ends the test here because the next line reads the error, which exists only for a
        // failed build.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), std::string("invalid parameters for indicator ") + c.name + ": " + c.message);
    }
    // Accepted limits: offsets 0 and 1, an integral centre with a huge sigma,
    // and the largest period (whose windows grow only with the data).
    for (const TypeCase& ok : std::vector<TypeCase>{{"Alma", {5, 0.0, 6}},
                                                    {"Alma", {5, 1.0, 6}},
                                                    {"Alma", {5, 0.5, 1e6}},
                                                    {"Alma", {16777216, 0.85, 6}},
                                                    {"Wma", {16777216}},
                                                    {"Hma", {16777216}},
                                                    {"Trima", {16777216}},
                                                    {"SineWeightedMa", {16777216}},
                                                    {"GeometricMa", {16777216}},
                                                    {"MedianMa", {16777216}},
                                                    {"MidPoint", {16777216}},
                                                    {"Vwma", {16777216}},
                                                    {"Evwma", {16777216}},
                                                    {"Inertia", {16777216, 16777216}}}) {
        // Period 5 with offset 0.5 has its centre on index 2, where the weight is exp(0) = 1
        // however narrow the curve. Period 10 with offset 0.85 has its centre at 7.65, at least
        // 0.35 from any index, so sigma 1e6 drives each weight to zero and is refused above.
        EXPECT_TRUE(build_indicator(ok.name, ok.params).ok()) << ok.name;
    }
    // A full window of 4 is followed by a smoothing window of round(sqrt(4)) = 2, giving 4 + 2 - 1
    // = 5.
    EXPECT_EQ(make("Hma", {4})->warmup_period(), 5u);
    // The first RVI comes on close 2 * 2 - 1 = 3, and a two-point line needs one more.
    EXPECT_EQ(make("Inertia", {2, 2})->warmup_period(), 4u);
}

// --- shared steps --------------------------------------------------------

TEST(MaWindowsWma, ExactRecomputeOnTheSixteenthWrapAfterFilling) {
    // Badly cancelling inputs make the running sums drift; on the 17 * period-th
    // input both sums are rebuilt in order and the value is the exact one.
    const std::size_t n = 3;
    WmaState wma(n);
    std::vector<double> xs;
    // Neighbouring doubles are 2 apart at 1e16, so the small inputs added next to it are largely
    // rounded away. The running sums stay wrong after the large value has left, until they are
    // rebuilt.
    for (std::size_t i = 0; i < 17 * n; ++i) xs.push_back(i == 0 ? 1e16 : 0.1 * double(i % 7) + 0.3);
    std::optional<double> last;
    for (double x : xs) last = wma.update(x);
    // Starting from -0.0 leaves the first term unchanged even when it is -0.0, whereas +0.0 would
    // turn it into +0.0. The terms are added oldest first because exact equality depends on the
    // order.
    double w = -0.0;
    for (std::size_t i = 0; i < n; ++i) w += double(i + 1) * xs[xs.size() - n + i];
    EXPECT_EQ(*last, w / 6.0);
    EXPECT_FALSE(wma.update(kNaN));
}

TEST(MaWindowsSortedWindow, KeepsTotalOrderAcrossEvictions) {
    SortedWindow w(4);
    // -0.0 sorts before +0.0 and the evicted copy is the one that left.
    for (double x : {0.0, -0.0, 5.0, 5.0, 5.0, -3.0, 0.0, 2.0}) {
        w.push(x);
        std::vector<double> want(w.window().size());
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = w.window()[i];
        // A plain < treats the two zeros as equal and would leave their relative order open, so
        // the expected copy is sorted by the same total order key.
        std::sort(want.begin(), want.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
        auto got = w.sorted();
        ASSERT_EQ(got.size(), want.size());
        // The signs are compared separately because the value check below cannot tell -0.0 from
        // +0.0.
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i]));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    }
    SortedWindow z(2);
    z.push(0.0);
    z.push(-0.0);
    EXPECT_TRUE(std::signbit(z.sorted()[0]));
    z.push(1.0);  // evicts +0.0, keeps -0.0
    EXPECT_TRUE(std::signbit(z.sorted()[0]));
    EXPECT_EQ(z.sorted()[1], 1.0);

    // A long pseudo-random run with many duplicates stays a sorted copy.
    SortedWindow r(37);
    uint64_t s = 12345;
    for (int i = 0; i < 3000; ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top six bits give 0 to 63, so the values run from -16 to 15.5 in steps of 0.5. The
        // cast to a signed type comes before the subtraction, which would otherwise wrap. No -0.0
        // can arise, so a plain sort is enough for the expected copy.
        r.push(double(int64_t(s >> 58) - 32) * 0.5);
        std::vector<double> want(r.window().size());
        for (std::size_t k = 0; k < want.size(); ++k) want[k] = r.window()[k];
        std::sort(want.begin(), want.end());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), r.sorted().begin())) << i;
    }
}

TEST(MaWindowsSortedWindow, QuantilesAndMedian) {
    auto filled = [](std::vector<double> xs) {
        // The capacity equals the number of values, so nothing is evicted and the window is
        // exactly full.
        SortedWindow w(xs.size());
        for (double x : xs) w.push(x);
        return w;
    };
    auto five = filled({5, 3, 1, 4, 2});
    // The rank is q * (n - 1), here 0.25 * 4 = 1, which selects the second smallest entry.
    EXPECT_EQ(five.quantile(0.25), 2.0);
    EXPECT_EQ(five.quantile(0.0), 1.0);
    EXPECT_EQ(five.quantile(1.0), 5.0);
    auto four = filled({4, 1, 3, 2});
    // Rank 0.75 * 3 = 2.25 lies a quarter of the way from 3 to 4, hence 3.25.
    EXPECT_EQ(four.quantile(0.75), 3.25);
    EXPECT_EQ(four.quantile(0.5), 2.5);
    EXPECT_EQ(four.median(), 2.5);
    EXPECT_EQ(filled({7}).quantile(0.3), 7.0);
    EXPECT_EQ(filled({1e308, 1e308}).median(), 1e308);
    // An exact rank keeps the entry itself (and its sign) in the rank form only.
    auto zeros = filled({-0.0, -0.0, 1.0});
    EXPECT_TRUE(std::signbit(zeros.quantile_exact_rank(0.5)));
    EXPECT_FALSE(std::signbit(zeros.quantile(0.5)));
    EXPECT_EQ(filled({1, 2, 3, 4}).quantile_exact_rank(0.25), 1.75);
    // Neighbours further apart than the largest double still interpolate to a
    // finite value.
    auto wide = filled({-1.5e308, 1.5e308});
    // The gap between the entries is 3e308, which is infinite as a double. Interpolating through
    // that difference would give infinity here and NaN (0 times infinity) at quantile 0.
    EXPECT_EQ(wide.quantile(0.5), 0.0);
    EXPECT_EQ(wide.quantile(0.0), -1.5e308);
    EXPECT_TRUE(std::isfinite(wide.quantile(0.25)));
    EXPECT_EQ(wide.quantile_exact_rank(0.5), 0.0);
}

TEST(MaWindowsNumeric, SolveLinear4x4) {
    Matrix4 id{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    auto x = solve_linear_4x4(id, {1, 2, 3, -0.0});
    ASSERT_TRUE(x);
    EXPECT_EQ((*x)[0], 1.0);
    EXPECT_EQ((*x)[2], 3.0);
    // The -0.0 on the right-hand side comes back as +0.0, and that sign is part of what is fixed
    // here.
    EXPECT_FALSE(std::signbit((*x)[3]));
    Matrix4 zero_col{{{0, 1, 2, 3}, {0, 4, 5, 6}, {0, 7, 8, 0}, {0, 1, 0, 1}}};
    EXPECT_FALSE(solve_linear_4x4(zero_col, {1, 1, 1, 1}));
    Matrix4 tiny = id;
    // The other entries of this column are zero, so no row swap can supply a larger pivot. A pivot
    // of 1e-12 is still accepted and 9.99e-13 is refused.
    tiny[0][0] = 1e-12;
    EXPECT_TRUE(solve_linear_4x4(tiny, {1, 1, 1, 1}));
    tiny[0][0] = 9.99e-13;
    EXPECT_FALSE(solve_linear_4x4(tiny, {1, 1, 1, 1}));
    // The last row is the first plus the third, so no column is zero at the start and the zero
    // pivot shows up only during elimination. The right-hand side is consistent (1 + 3 = 4), yet a
    // system without a unique solution must be refused.
    Matrix4 rank3{{{1, 2, 3, 4}, {2, 4, 6, 8.5}, {0, 1, 1, 1}, {1, 3, 4, 5}}};
    EXPECT_FALSE(solve_linear_4x4(rank3, {1, 2, 3, 4}));

    // A general system (with row swaps) is solved: A x reproduces b.
    Matrix4 a{{{2, -1, 0.5, 3}, {4, 1, -2, 1}, {-1, 3, 2, 0.25}, {0.5, 2, 5, -1}}};
    Vector4 b{1, -2, 3.5, 4};
    auto s = solve_linear_4x4(a, b);
    ASSERT_TRUE(s);
    for (int r = 0; r < 4; ++r) {
        double lhs = 0.0;
        // Multiplying the solution back checks it without a precomputed answer. It uses a and b
        // after the call, so the solver must leave both unchanged.
        for (int c = 0; c < 4; ++c) lhs += a[r][c] * (*s)[c];
        EXPECT_NEAR(lhs, b[r], 1e-12) << r;
    }
}

TEST(MaWindowsNumeric, SortedAbsDeviationsAndRegressionSlope) {
    // The vector starts longer than any input and full of stale values, so the checks also show
    // that the output is resized to the input, down to empty.
    std::vector<double> out = {9, 9, 9, 9, 9, 9, 9};
    sorted_abs_deviations(std::vector<double>{1, 2, 3}, 2.0, out);
    EXPECT_EQ(out, (std::vector<double>{0, 1, 1}));
    sorted_abs_deviations(std::vector<double>{1, 2, 3, 4, 100}, 3.0, out);
    EXPECT_EQ(out, (std::vector<double>{0, 1, 1, 2, 97}));
    sorted_abs_deviations(std::vector<double>{-5, 4, 4.5, 10}, 4.25, out);
    EXPECT_EQ(out, (std::vector<double>{0.25, 0.25, 5.75, 9.25}));
    sorted_abs_deviations(std::vector<double>{}, 0.0, out);
    EXPECT_TRUE(out.empty());

    const uint64_t n = 6;
    // These are the plain sums over positions 0 to 5: sx = 15 and sxx = 55. Unlike the sxx in
    // ref_inertia, this one is not centred on the mean.
    const double nf = double(n), sx = nf * (nf - 1) / 2, sxx = (nf - 1) * nf * (2 * nf - 1) / 6;
    Ring<double> line(n), flat(n);
    for (uint64_t i = 0; i < n; ++i) {
        line.push(double(i));
        flat.push(42.5);
    }
    EXPECT_EQ(ring_regression_slope(line, n, sx, sxx), 1.0);
    EXPECT_EQ(ring_regression_slope(flat, n, sx, sxx), 0.0);
}

TEST(MaWindowsLinReg, FitsTheNewestPoint) {
    LinRegState two(2);
    EXPECT_FALSE(two.update(1.0));
    // A line through two points passes through both, so the fitted newest point is the input
    // itself.
    EXPECT_EQ(*two.update(3.0), 3.0);

    // Points on a line y = 5 + 2x come back as the newest input, also across
    // re-bases and at a large level where the shift keeps the precision.
    for (double level : {0.0, 1e9}) {
        LinRegState s(5);
        for (int i = 0; i < 40; ++i) {
            double y = level + 5.0 + 2.0 * i;
            auto v = s.update(y);
            EXPECT_EQ(v.has_value(), i >= 4);
            if (v) {
                EXPECT_NEAR(*v, y, 1e-6) << level << " " << i;
            }
        }
        EXPECT_NEAR(s.slope(), 2.0, 1e-9);
        // The intercept is the line's value at the oldest point in the window. After inputs 0 to
        // 39 a window of 5 starts at input 35, and the level must be back in the result.
        EXPECT_NEAR(s.intercept(s.slope()), level + 5.0 + 2.0 * 35, 1e-6);
    }
    LinRegState flat(4);
    std::optional<double> v;
    for (int i = 0; i < 9; ++i) v = flat.update(7.25);
    EXPECT_EQ(*v, 7.25);
    EXPECT_FALSE(flat.update(kNaN));
    // Had the NaN entered the sums, each later value would be NaN too; the exact 7.25 shows that
    // the window was left as it was.
    EXPECT_EQ(*flat.update(7.25), 7.25);
}

TEST(MaWindowsRvi, FlatRisingAndFallingSeries) {
    auto run_rvi = [](uint64_t n, auto f, int count) {
        RviState s(n);
        std::vector<std::optional<double>> out;
        for (int i = 0; i < count; ++i) out.push_back(s.update(f(i)));
        return out;
    };
    auto flat = run_rvi(3, [](int) { return 10.0; }, 8);
    EXPECT_FALSE(flat[3]);
    EXPECT_EQ(*flat[4], 50.0);  // first value at input 2n - 1
    // The drops grow with i, so the deviation is never zero and all of it goes to the down side,
    // leaving 0 for the up share.
    auto falling = run_rvi(3, [](int i) { return 100.0 - i * (1.0 + 0.1 * i); }, 10);
    EXPECT_EQ(*falling[9], 0.0);
    auto rising = run_rvi(2, [](int i) { return 1.0 + i * i; }, 5);
    EXPECT_FALSE(rising[1]);
    // With n = 2 the first value arrives on input 3, index 2.
    EXPECT_NEAR(*rising[2], 100.0, 1e-12);
    EXPECT_EQ(RviState::create(1).error().text(), "invalid period: RVI period must be >= 2");

    // Closes near the overflow limit leave no measurable deviation while they
    // are in the window: the averages skip those steps and the RVI comes back.
    auto wild = run_rvi(3, [](int i) { return i == 12 ? 1.7e308 : i == 13 ? -1.7e308 : 100.0 + (i % 4); }, 40);
    for (std::size_t i = 0; i < wild.size(); ++i) {
        if (wild[i]) {
            EXPECT_TRUE(std::isfinite(*wild[i])) << i;
        }
    }
    // The loop above accepts gaps, so this line is what requires a value to be present again by
    // the end.
    EXPECT_TRUE(wild.back());
}

}  // namespace
}  // namespace zorvik
