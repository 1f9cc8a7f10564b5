// Shared steps and windows checked on their own: the WMA's exact recompute,
// the sorted window, the small numeric helpers, the regression line and the
// relative volatility step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "zorvik/steps/linreg.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/steps/rvi_volatility.h"
#include "zorvik/steps/wma.h"
#include "zorvik/math/lanes.h"
#include "zorvik/windows/block_extremes.h"
#include "zorvik/windows/equal_run.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/sorted_window.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- shared steps --------------------------------------------------------
TEST(StepsWma, ExactRecomputeOnTheSixteenthWrapAfterFilling) {
    // Badly cancelling inputs make the running sums drift; on the 17 * period-th
    // input both sums are rebuilt in order and the value is the exact one.
    const std::size_t n = 3;
    WmaState wma(n);
    std::vector<double> xs;
    for (std::size_t i = 0; i < 17 * n; ++i) xs.push_back(i == 0 ? 1e16 : 0.1 * double(i % 7) + 0.3);
    std::optional<double> last;
    for (double x : xs) last = wma.update(x);
    double w = -0.0;
    for (std::size_t i = 0; i < n; ++i) w += double(i + 1) * xs[xs.size() - n + i];
    EXPECT_EQ(*last, w / 6.0);
    EXPECT_FALSE(wma.update(kNaN));
}

TEST(StepsSortedWindow, KeepsTotalOrderAcrossEvictions) {
    SortedWindow w(4);
    // -0.0 sorts before +0.0 and the evicted copy is the one that left.
    for (double x : {0.0, -0.0, 5.0, 5.0, 5.0, -3.0, 0.0, 2.0}) {
        w.push(x);
        std::vector<double> want(w.window().size());
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = w.window()[i];
        std::sort(want.begin(), want.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
        auto got = w.sorted();
        ASSERT_EQ(got.size(), want.size());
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
        r.push(double(int64_t(s >> 58) - 32) * 0.5);
        std::vector<double> want(r.window().size());
        for (std::size_t k = 0; k < want.size(); ++k) want[k] = r.window()[k];
        std::sort(want.begin(), want.end());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), r.sorted().begin())) << i;
    }
}

TEST(StepsSortedWindow, QuantilesAndMedian) {
    auto filled = [](std::vector<double> xs) {
        SortedWindow w(xs.size());
        for (double x : xs) w.push(x);
        return w;
    };
    auto five = filled({5, 3, 1, 4, 2});
    EXPECT_EQ(five.quantile(0.25), 2.0);
    EXPECT_EQ(five.quantile(0.0), 1.0);
    EXPECT_EQ(five.quantile(1.0), 5.0);
    auto four = filled({4, 1, 3, 2});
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
    EXPECT_EQ(wide.quantile(0.5), 0.0);
    EXPECT_EQ(wide.quantile(0.0), -1.5e308);
    EXPECT_TRUE(std::isfinite(wide.quantile(0.25)));
    EXPECT_EQ(wide.quantile_exact_rank(0.5), 0.0);
}

TEST(StepsNumeric, SolveLinear4x4) {
    Matrix4 id{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    auto x = solve_linear_4x4(id, {1, 2, 3, -0.0});
    ASSERT_TRUE(x);
    EXPECT_EQ((*x)[0], 1.0);
    EXPECT_EQ((*x)[2], 3.0);
    EXPECT_FALSE(std::signbit((*x)[3]));
    Matrix4 zero_col{{{0, 1, 2, 3}, {0, 4, 5, 6}, {0, 7, 8, 0}, {0, 1, 0, 1}}};
    EXPECT_FALSE(solve_linear_4x4(zero_col, {1, 1, 1, 1}));
    Matrix4 tiny = id;
    tiny[0][0] = 1e-12;
    EXPECT_TRUE(solve_linear_4x4(tiny, {1, 1, 1, 1}));
    tiny[0][0] = 9.99e-13;
    EXPECT_FALSE(solve_linear_4x4(tiny, {1, 1, 1, 1}));
    Matrix4 rank3{{{1, 2, 3, 4}, {2, 4, 6, 8.5}, {0, 1, 1, 1}, {1, 3, 4, 5}}};
    EXPECT_FALSE(solve_linear_4x4(rank3, {1, 2, 3, 4}));

    // A general system (with row swaps) is solved: A x reproduces b.
    Matrix4 a{{{2, -1, 0.5, 3}, {4, 1, -2, 1}, {-1, 3, 2, 0.25}, {0.5, 2, 5, -1}}};
    Vector4 b{1, -2, 3.5, 4};
    auto s = solve_linear_4x4(a, b);
    ASSERT_TRUE(s);
    for (int r = 0; r < 4; ++r) {
        double lhs = 0.0;
        for (int c = 0; c < 4; ++c) lhs += a[r][c] * (*s)[c];
        EXPECT_NEAR(lhs, b[r], 1e-12) << r;
    }
}

TEST(StepsNumeric, SortedAbsDeviationsAndRegressionSlope) {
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
    const double nf = double(n), sx = nf * (nf - 1) / 2, sxx = (nf - 1) * nf * (2 * nf - 1) / 6;
    Ring<double> line(n), flat(n);
    for (uint64_t i = 0; i < n; ++i) {
        line.push(double(i));
        flat.push(42.5);
    }
    EXPECT_EQ(ring_regression_slope(line, n, sx, sxx), 1.0);
    EXPECT_EQ(ring_regression_slope(flat, n, sx, sxx), 0.0);
}

// roll() keeps the same window as push(), and for_each walks it oldest to
// newest however the storage wraps: while it grows, once full, and after pops.
TEST(StepsRing, RollAndForEachKeepTheWindowInOrder) {
    auto walked = [](const Ring<double>& r) {
        std::vector<double> v;
        r.for_each([&v](double x) { v.push_back(x); });
        return v;
    };
    auto indexed = [](const Ring<double>& r) {
        std::vector<double> v;
        for (std::size_t i = 0; i < r.size(); ++i) v.push_back(r[i]);
        return v;
    };
    for (std::size_t length : {1u, 3u, 8u, 13u, 20u}) {
        Ring<double> pushed(length), rolled(length);
        for (int i = 0; i < 50; ++i) {
            std::optional<double> a = pushed.push(i), b = rolled.roll(i);
            ASSERT_EQ(a, b) << length << " " << i;
            ASSERT_EQ(walked(rolled), indexed(pushed)) << length << " " << i;
            if (i % 7 == 6 && pushed.size() > 1) {  // a window that also pops
                pushed.pop_front();
                rolled.pop_front();
                ASSERT_EQ(walked(rolled), indexed(pushed)) << length << " " << i;
            }
        }
        // A cursor on a full window rolls it as roll() does, and hands the
        // window back as roll() leaves it.
        Ring<double> cursored(length);
        for (std::size_t i = 0; i < length; ++i) cursored.push(static_cast<double>(i));
        Ring<double> plain = cursored;
        Ring<double>::Rolling cursor = cursored.rolling();
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(cursor.roll(100.0 + i), plain.roll(100.0 + i)) << length << " " << i;
            ASSERT_EQ(cursor.front(), plain.front()) << length << " " << i;
            std::vector<double> v;
            cursor.for_each([&v](double x) { v.push_back(x); });
            ASSERT_EQ(v, indexed(plain)) << length << " " << i;
        }
        cursored.rolled(cursor);
        EXPECT_EQ(indexed(cursored), indexed(plain)) << length;
    }
}

// A window is flat once full of one value, compared as numbers: -0.0
// equals 0.0, NaN equals nothing; one different value ends it until the
// window holds only the new one.
TEST(StepsFlatWindow, FlatExactlyWhenFullOfOneValue) {
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<double> values;
        std::vector<int> flat;  // after each push (1: flat)
    };
    const std::vector<Case> cases = {
        {"run, break, run", 3, {1, 1, 1, 1, 2, 2, 2, 3}, {0, 0, 1, 1, 0, 0, 1, 0}},
        {"zeros of both signs", 3, {0.0, -0.0, 0.0, -0.0}, {0, 0, 1, 1}},
        {"NaN", 2, {kNaN, kNaN, kNaN}, {0, 0, 0}},
        {"length one: always flat", 1, {5, 6, kNaN, 6}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatWindow w(c.length);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            w.push(c.values[i]);
            EXPECT_EQ(w.flat(), c.flat[i] == 1) << "after push " << i;
        }
    }
}

// The runs of two series side by side, in either lanes type, are each the
// run of that series alone.
TEST(StepsFlatWindow, LaneRunsAreEachSidesOwn) {
    const std::vector<double> xs = {1, 1, 2, 2, 2, 0.0, -0.0, 0.0, kNaN, kNaN, 4, 4, 4, 4};
    const std::vector<double> ys = {3, 3, 3, 3, 3, 3, 1, 1, kNaN, 2, 2, 2, -0.0, 0.0};
    EqualRun x_run, y_run;
    BasicEqualRun<PlainLanes> plain;
    BasicEqualRun<Lanes> built;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        x_run.push(xs[i]);
        y_run.push(ys[i]);
        plain.push(lanes<PlainLanes>(xs[i], ys[i]));
        built.push(lanes<Lanes>(xs[i], ys[i]));
        for (std::size_t n = 1; n <= 6; ++n) {
            const int want = (x_run.covers(n) ? 1 : 0) | (y_run.covers(n) ? 2 : 0);
            const double nf = static_cast<double>(n);
            EXPECT_EQ(lane_bits(plain.covers(both<PlainLanes>(nf))), want) << "step " << i << ", n " << n;
            EXPECT_EQ(lane_bits(built.covers(both<Lanes>(nf))), want) << "step " << i << ", n " << n;
        }
    }
}

TEST(StepsLinReg, FitsTheNewestPoint) {
    LinRegState two(2);
    EXPECT_FALSE(two.update(1.0));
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
        EXPECT_NEAR(s.intercept(s.slope()), level + 5.0 + 2.0 * 35, 1e-6);
    }
    LinRegState flat(4);
    std::optional<double> v;
    for (int i = 0; i < 9; ++i) v = flat.update(7.25);
    EXPECT_EQ(*v, 7.25);
    EXPECT_FALSE(flat.update(kNaN));
    EXPECT_EQ(*flat.update(7.25), 7.25);
}

TEST(StepsRvi, FlatRisingAndFallingSeries) {
    auto run_rvi = [](uint64_t n, auto f, int count) {
        RviState s(n);
        std::vector<std::optional<double>> out;
        for (int i = 0; i < count; ++i) out.push_back(s.update(f(i)));
        return out;
    };
    auto flat = run_rvi(3, [](int) { return 10.0; }, 8);
    EXPECT_FALSE(flat[3]);
    EXPECT_EQ(*flat[4], 50.0);  // first value at input 2n - 1
    auto falling = run_rvi(3, [](int i) { return 100.0 - i * (1.0 + 0.1 * i); }, 10);
    EXPECT_EQ(*falling[9], 0.0);
    auto rising = run_rvi(2, [](int i) { return 1.0 + i * i; }, 5);
    EXPECT_FALSE(rising[1]);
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
    EXPECT_TRUE(wild.back());
}

// The block-wise extremes answer as the queue does (a strict scan from the
// oldest value), signed zeros and repeats included, at every push and for
// window lengths below, at and across the block length.
TEST(StepsBlockExtremes, AgreeWithTheQueueBitForBit) {
    uint64_t s = 99;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return s >> 33;
    };
    const double pool[] = {0.0, -0.0, 1.5, -1.5, 1.5, 2.0, -2.0, 1e300, -1e300, 7.0};
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (std::size_t length : {1u, 2u, 3u, 5u, 8u, 13u, 64u}) {
        BlockExtremes block(length);
        WindowExtremes queue(length);
        std::vector<double> xs, hi, lo;
        for (int i = 0; i < 600; ++i) {
            double x = (i / 50) % 2 == 0 ? pool[next() % 10] : static_cast<double>(next() % 7) - 3.0;
            if (i % 97 == 13) x = -0.0;
            block.push(x);
            queue.push(x);
            ASSERT_EQ(block.full(), queue.full()) << length << " at " << i;
            ASSERT_TRUE(same(block.highest(), queue.highest())) << length << " at " << i;
            ASSERT_TRUE(same(block.lowest(), queue.lowest())) << length << " at " << i;
            xs.push_back(x);
            hi.push_back(queue.highest());
            lo.push_back(queue.lowest());
        }
        // The same values through push_run once settled, in runs of 1 to 11
        // values that end anywhere in a block.
        BlockExtremes run(length);
        for (std::size_t i = 0; i < xs.size();) {
            if (!run.settled()) {
                run.push(xs[i++]);
                continue;
            }
            const std::size_t n = std::min<std::size_t>(1 + i % 11, xs.size() - i);
            run.push_run(&xs[i], n, [&](std::size_t j, double h, double l) {
                EXPECT_TRUE(same(h, hi[i + j]) && same(l, lo[i + j])) << length << " at " << i + j;
            });
            i += n;
            ASSERT_TRUE(same(run.highest(), hi[i - 1]) && same(run.lowest(), lo[i - 1])) << length << " at " << i;
        }
    }
}

// One extreme's queue against a scan of the window from the oldest value with
// the same rule (a value replaces the best when it outranks it): the extreme's
// bits and its age at every push, through push() and through the cursor of
// pushing() in runs of 1 to 13 pushes (and now and then a chunk's 256),
// and through push_scanned() in the same runs once the window is full,
// every third run pushed one at a time there (so that the queue a scanned run
// leaves is pushed on), for window lengths at, below and above the queue's
// first storage and the longest window scanned. The values hold signed
// zeros, infinities and repeats, and long falling and rising runs, which
// fill the queue so that its storage grows, within a run of the cursor as
// well.
template <class Rule>
void check_queue_against_scan() {
    uint64_t s = 7;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return s >> 33;
    };
    const double pool[] = {0.0, -0.0, 1.5, -1.5, 2.0, -2.0, 1e300, -1e300};
    const double wide[] = {HUGE_VAL, -HUGE_VAL, 0.0, -0.0, 1.0};
    std::vector<double> xs;
    for (int i = 0; i < 1400; ++i) {
        const int phase = (i / 70) % 4;
        xs.push_back(phase == 0   ? pool[next() % 8]
                     : phase == 1 ? 500.0 - i
                     : phase == 2 ? static_cast<double>(i % 90) - 40.0
                                  : wide[next() % 5]);
    }
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (std::size_t length : {1u, 3u, 8u, 9u, 40u, 64u, 65u, 200u}) {
        SCOPED_TRACE(length);
        MonotonicWindow<Rule> one(length), runs(length), scanned(length);
        double out[MonotonicWindow<Rule>::kScanChunk];
        for (std::size_t i = 0, run = 0; i < xs.size(); ++run) {
            const std::size_t n = std::min<std::size_t>(run % 7 == 6 ? 256 : 1 + i % 13, xs.size() - i);
            const bool scan = scanned.full() && scanned.scans() && run % 3 != 2;
            if (scan) {
                scanned.push_scanned(&xs[i], 1, n, out);
            } else {
                for (std::size_t j = i; j < i + n; ++j) scanned.push(xs[j]);
            }
            auto cursor = runs.pushing();
            for (std::size_t j = i; j < i + n; ++j) {
                one.push(xs[j]);
                cursor.push(xs[j]);
                const std::size_t first = j + 1 >= length ? j + 1 - length : 0;
                std::size_t best = first;
                for (std::size_t k = first + 1; k <= j; ++k)
                    if (Rule{}(xs[k], xs[best])) best = k;
                ASSERT_TRUE(same(one.value(), xs[best])) << "at " << j;
                ASSERT_EQ(one.age(), j - best) << "at " << j;
                ASSERT_EQ(one.full(), j + 1 >= length);
                ASSERT_TRUE(same(cursor.value(), xs[best])) << "cursor at " << j;
                ASSERT_EQ(cursor.full(), j + 1 >= length);
                if (scan) {
                    ASSERT_TRUE(same(out[j - i], xs[best])) << "scanned at " << j;
                }
            }
            runs.pushed(cursor);
            ASSERT_EQ(runs.pushed(), one.pushed());
            ASSERT_EQ(runs.age(), one.age()) << "at " << i;
            ASSERT_EQ(scanned.pushed(), one.pushed());
            ASSERT_TRUE(same(scanned.value(), one.value())) << "scanned at " << i;
            ASSERT_EQ(scanned.age(), one.age()) << "scanned at " << i;
            i += n;
        }
    }
}

TEST(StepsMonotonicWindow, QueueAndCursorAgreeWithAScan) {
    check_queue_against_scan<GreaterKeepsOldest>();
    check_queue_against_scan<LessKeepsOldest>();
    check_queue_against_scan<GreaterKeepsNewest>();
    check_queue_against_scan<LessKeepsNewest>();
    check_queue_against_scan<GreaterZeroSigned>();
    check_queue_against_scan<LessZeroSigned>();
}

// keep_above gives x where it is greater than both bounds, else +0.0, for
// signed zeros, ties and infinities alike.
TEST(StepsLanes, KeepAboveIsTheSelection) {
    const double inf = HUGE_VAL;
    const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, inf, -inf, 1e-310};
    for (double x : values)
        for (double a : values)
            for (double b : {0.0, -0.0, 1.0}) {
                const double want = x > a && x > b ? x : 0.0;
                const double got = keep_above(x, a, b);
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << " " << a << " " << b;
            }
}

// lane_sqrt and floor_at_zero are std::sqrt and x <= 0.0 ? 0.0 : x in each
// lane, bit for bit, on the lanes the build uses and on the plain ones alike:
// -0.0 and every negative floored to +0.0, NaN kept as it is.
TEST(StepsLanes, SqrtAndFloorAtZeroAreLaneByLane) {
    const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {0.0, -0.0, 4.0, -4.0, 2.0, 5e-324, -5e-324, 1e308, inf, -inf, nan, -nan};
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto check = [&]<class L>(double a, double b) {
        const L x = lanes<L>(a, b);
        const L root = lane_sqrt(x), floored = floor_at_zero(x);
        for (int i = 0; i < 2; ++i) {
            const double v = i == 0 ? a : b;
            EXPECT_TRUE(same(root[i], std::sqrt(v))) << "sqrt of " << v << " in lane " << i;
            EXPECT_TRUE(same(floored[i], v <= 0.0 ? 0.0 : v)) << "floor of " << v << " in lane " << i;
        }
    };
    for (double a : values)
        for (double b : values) {
            check.operator()<Lanes>(a, b);
            check.operator()<PlainLanes>(a, b);
        }
}

}  // namespace
}  // namespace zorvik
