// True range and range averages, range-based and return-based volatility,
// volatility of volatility, and the local-day rule.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "type_helpers.h"
#include "zorvik/steps/local_day.h"

namespace zorvik {
namespace {

using namespace zorvik::testing;

TEST(VolatilityLocalDay, FloorsNegativeTimesAndAppliesTheOffset) {
    struct Case {
        int64_t time_ms;
        int32_t offset;
        int64_t day;
        uint32_t hour;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {-1, 0, -1, 23},                    // the last millisecond of 1969-12-31
        {-999, 0, -1, 23},
        {-1000, 0, -1, 23},
        {-86400000, 0, -1, 0},              // midnight opening 1969-12-31
        {-86400001, 0, -2, 23},
        {86399999, 0, 0, 23},
        {86400000, 0, 1, 0},
        {3 * 3600000, -300, -1, 22},        // 03:00 UTC at -5 h: the previous day
        {5 * 3600000, -300, 0, 0},          // 05:00 UTC at -5 h: the new day begins
        {22 * 3600000, 120, 1, 0},          // 22:00 UTC at +2 h: the next day
        {0, std::numeric_limits<int32_t>::min(), -1491309, 21},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int32_t>::min(), -106753482476, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time_ms);
        EXPECT_EQ(local_day_number(c.time_ms, c.offset), c.day);
        EXPECT_EQ(local_hour(c.time_ms, c.offset), c.hour);
    }
}

TEST(VolatilityLocalDay, CivilDatesAcrossLeapYearsAndEras) {
    struct Case {
        int64_t days;
        CivilDate date;
    };
    const Case cases[] = {
        {0, {1970, 1, 1}},     {-1, {1969, 12, 31}},   {11016, {2000, 2, 29}}, {11017, {2000, 3, 1}},
        {-25508, {1900, 3, 1}}, {-25509, {1900, 2, 28}}, {-719162, {1, 1, 1}},  {20088, {2024, 12, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(civil_from_days(c.days), c.date);
    }
    // Consecutive days walk the calendar one day at a time.
    CivilDate prev = civil_from_days(-800000);
    for (int64_t d = -799999; d < 800000; d += 1) {
        CivilDate cur = civil_from_days(d);
        bool next_day = cur.year == prev.year && cur.month == prev.month && cur.day == prev.day + 1;
        bool next_month = cur.year == prev.year && cur.month == prev.month + 1 && cur.day == 1;
        bool next_year = cur.year == prev.year + 1 && cur.month == 1 && cur.day == 1 && prev.month == 12 &&
                         prev.day == 31;
        ASSERT_TRUE(next_day || next_month || next_year) << d;
        prev = cur;
    }
    EXPECT_EQ(local_civil_date(-1, 0), (CivilDate{1969, 12, 31}));
}

namespace range_values {

using namespace zorvik::testing;

TEST(Volatility, TrueRangeAndAtrValues) {
    auto tr = make("TrueRange", {});
    EXPECT_EQ(step(*tr, candle(9, 10, 8, 10)), 2.0);      // first bar: high - low
    EXPECT_EQ(step(*tr, candle(13, 14, 12, 13)), 4.0);    // gap above the close 10
    EXPECT_EQ(step(*tr, candle(10, 11, 5.5, 6)), 7.5);    // low far below 13

    auto atr = make("Atr", {3});
    EXPECT_FALSE(step(*atr, candle(9, 10, 8, 10)));  // tr 2
    EXPECT_FALSE(step(*atr, candle(13, 14, 12, 13)));  // tr 4
    EXPECT_EQ(step(*atr, candle(10, 11, 5.5, 6)), 13.5 / 3.0);  // tr 7.5
    EXPECT_EQ(step(*atr, candle(6, 7, 6, 7)), std::fma(13.5 / 3.0, 2.0, 1.0) * (1.0 / 3.0));  // tr 1
}

}  // namespace range_values

// Bars of a wavy walk with gaps between close and next open.
std::vector<Candle> price_walk(std::size_t n, int64_t step_ms = 3600000) {
    std::vector<Candle> bars;
    double close = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        double open = close * (1.0 + 0.004 * std::sin(t * 1.3));
        close = open * (1.0 + 0.01 * std::sin(t * 0.7) + 0.002 * static_cast<double>(i % 3));
        double high = std::max(open, close) * (1.0 + 0.003 + 0.002 * std::cos(t));
        double low = std::min(open, close) * (1.0 - 0.004 - 0.001 * std::sin(t * 2.0));
        bars.push_back(candle(open, high, low, close, static_cast<int64_t>(i) * step_ms));
    }
    return bars;
}

std::vector<double> closes(const std::vector<Candle>& bars) {
    std::vector<double> v;
    for (const Candle& c : bars) v.push_back(c.close);
    return v;
}

Series run(const std::string& name, std::vector<double> params, const std::vector<Candle>& bars) {
    auto ind = make(name, std::move(params));
    return ind ? run_bars(*ind, bars) : Series{};
}

// The first value comes exactly at the warm-up (on a walk whose bars are all
// valid and positive), and every later bar yields.
TEST(VolatilityTypes, FirstValueAtWarmup) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::size_t warmup;
    };
    const Case cases[] = {
        {"Natr", {14}, 14},
        {"HighLowRange", {}, 1},
        {"ChaikinVolatility", {10, 10}, 20},
        {"VolatilityRatio", {14}, 16},
        {"ParkinsonVolatility", {10, 252}, 10},
        {"GarmanKlassVolatility", {10, 252}, 10},
        {"RogersSatchellVolatility", {10, 252}, 10},
        {"YangZhangVolatility", {2, 252}, 3},
        {"YangZhangVolatility", {20, 252}, 21},
        {"RealizedVolatility", {5}, 6},
        {"BipowerVariation", {5}, 6},
        {"HistoricalVolatility", {20, 252}, 21},
        {"EwmaVolatility", {0.94}, 2},
        {"Garch11", {0.000002, 0.1, 0.85}, 2},
        {"JumpIndicator", {20, 3}, 22},
        {"RviVolatility", {10}, 19},
        {"VolatilityOfVolatility", {20, 10}, 30},
        {"VolatilityCone", {2, 3}, 5},
    };
    std::vector<Candle> bars = price_walk(120);
    for (const Case& c : cases) expect_first_at_warmup(c.name, c.params, c.warmup, bars);
}

TEST(VolatilityTypes, ParameterRefusals) {
    const std::string zero = "period must be greater than zero";
    const std::string max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string text;  // after "invalid parameters for indicator {name}: "
    };
    const Case cases[] = {
        {"Natr", {16777217}, max},
        {"Natr", {1e-17}, zero},
        {"VolatilityRatio", {1e30}, max},
        {"AverageDailyRange", {16777217, -300}, max},
        {"ChaikinVolatility", {1e-17, 1e30}, zero},
        {"ChaikinVolatility", {16777217, 1e-17}, max},
        {"ChaikinVolatility", {10, 1e-17}, zero},
        {"ParkinsonVolatility", {10, 1e-17}, zero},
        {"GarmanKlassVolatility", {1e-17, 252}, zero},
        {"YangZhangVolatility", {1, 252}, "invalid period: Yang-Zhang period must be >= 2"},
        {"YangZhangVolatility", {1, 1e-17}, zero},
        {"YangZhangVolatility", {16777217, 252}, max},
        {"HistoricalVolatility", {1, 252}, "invalid period: historical volatility period must be >= 2"},
        {"HistoricalVolatility", {16777217, 1e-17}, zero},
        {"RealizedVolatility", {16777217}, max},
        {"BipowerVariation", {1}, "invalid period: bipower variation period must be >= 2"},
        {"BipowerVariation", {2e7}, max},
        {"EwmaVolatility", {1}, "invalid parameter: EWMA volatility lambda must be in the open interval (0, 1)"},
        {"EwmaVolatility", {-0.0}, "invalid parameter: EWMA volatility lambda must be in the open interval (0, 1)"},
        {"Garch11", {0.1, 0.5, 0.5}, "invalid parameter: GARCH(1,1) requires alpha + beta < 1 (covariance stationarity)"},
        {"Garch11", {0.1, -0.1, 1.5}, "invalid parameter: GARCH(1,1) alpha and beta must be >= 0"},
        {"Garch11", {0.0, 0.1, 0.1}, "invalid parameter: GARCH(1,1) omega must be > 0"},
        {"JumpIndicator", {1, -1}, "invalid period: jump indicator needs period >= 2"},
        {"JumpIndicator", {1e-17, 3}, "invalid period: jump indicator needs period >= 2"},
        {"JumpIndicator", {20, -0.0}, "invalid parameter: jump indicator threshold must be finite and positive"},
        {"JumpIndicator", {16777217, -1}, max},
        {"RviVolatility", {1}, "invalid period: RVI period must be >= 2"},
        {"RviVolatility", {1e-17}, zero},
        {"VolatilityOfVolatility", {1, 1e-17}, zero},
        {"VolatilityOfVolatility", {20, 1}, "invalid period: vol-of-vol windows must both be >= 2"},
        {"VolatilityOfVolatility", {1e30, 1e30}, max},
        {"VolatilityCone", {1, 20}, "invalid period: volatility cone window and lookback must both be >= 2"},
        {"VolatilityCone", {1e30, 2}, max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.name, c.params), std::string("invalid parameters for indicator ") + c.name + ": " + c.text);
    }
    // No upper bound where none is set: the windows grow with the data.
    for (const char* name : {"ParkinsonVolatility", "GarmanKlassVolatility", "RogersSatchellVolatility"})
        EXPECT_EQ(refusal(name, {1e30, 1e30}), "") << name;
    EXPECT_EQ(refusal("VolatilityCone", {1e9, 1e9}), "");
    EXPECT_EQ(refusal("AverageDailyRange", {5, -2147483648.0}), "");
    EXPECT_EQ(refusal("EwmaVolatility", {4.9406564584124654e-324}), "");
}

// The range-based estimators against their formulas written out here.
TEST(VolatilityTypes, RangeEstimatorsMatchTheirFormulas) {
    std::vector<Candle> bars = price_walk(60);
    const std::size_t n = 7;
    const double a = 252.0;
    Series park = run("ParkinsonVolatility", {7, 252}, bars);
    Series gk = run("GarmanKlassVolatility", {7, 252}, bars);
    Series rs = run("RogersSatchellVolatility", {7, 252}, bars);
    Series yz = run("YangZhangVolatility", {7, 252}, bars);
    for (std::size_t i = n; i < bars.size(); ++i) {
        double sp = 0.0, sg = 0.0, sr = 0.0;
        std::vector<double> o, c, r;
        for (std::size_t j = i + 1 - n; j <= i; ++j) {
            const Candle& b = bars[j];
            double u = std::log(b.high / b.low), v = std::log(b.close / b.open);
            double t = std::log(b.high / b.close) * std::log(b.high / b.open) +
                       std::log(b.low / b.close) * std::log(b.low / b.open);
            sp += u * u;
            sg += 0.5 * u * u + (1.0 - 2.0 * std::log(2.0)) * v * v;
            sr += t;
            o.push_back(std::log(b.open / bars[j - 1].close));
            c.push_back(v);
            r.push_back(t);
        }
        auto svar = [](const std::vector<double>& x) {
            double m = 0.0;
            for (double y : x) m += y;
            m /= static_cast<double>(x.size());
            double s = 0.0;
            for (double y : x) s += (y - m) * (y - m);
            return s / static_cast<double>(x.size() - 1);
        };
        double nf = static_cast<double>(n);
        double k = 0.34 / (1.34 + (nf + 1.0) / (nf - 1.0));
        double yzv = svar(o) + k * svar(c) + (1.0 - k) * std::max(sr / nf, 0.0);
        ASSERT_TRUE(park[i] && gk[i] && rs[i] && yz[i]);
        EXPECT_NEAR(*park[i], std::sqrt(sp / (4.0 * std::log(2.0)) / nf * a) * 100.0, 1e-9);
        EXPECT_NEAR(*gk[i], std::sqrt(sg / nf * a) * 100.0, 1e-9);
        EXPECT_NEAR(*rs[i], std::sqrt(std::max(sr / nf, 0.0) * a) * 100.0, 1e-9);
        EXPECT_NEAR(*yz[i], std::sqrt(yzv * a) * 100.0, 1e-9);
    }
    // A flat bar run gives 0.0 for all four; ln 2 squared in one Parkinson bar.
    std::vector<Candle> flat(5, flat_bar(50.0));
    for (const char* name : {"ParkinsonVolatility", "GarmanKlassVolatility", "RogersSatchellVolatility",
                             "YangZhangVolatility"})
        EXPECT_EQ(last_of(run(name, {3, 252}, flat)), 0.0) << name;
    double e2 = std::exp(2.0);
    EXPECT_EQ(last_of(run("ParkinsonVolatility", {1, 1}, {candle(e2, e2, 1.0, 1.0)})),
              std::sqrt(4.0 * 0.3606737602222412) * 100.0);
}

// A bar with a zero low would make every later Yang-Zhang value NaN; its
// terms are kept out, and the values after it are those of a run that never
// saw it.
TEST(VolatilityTypes, YangZhangKeepsNonFiniteTermsOut) {
    std::vector<Candle> bars = price_walk(40);
    std::vector<Candle> with_bad = bars;
    Candle bad = bars[15];
    bad.low = 0.0;
    with_bad.insert(with_bad.begin() + 16, bad);
    Series clean = run("YangZhangVolatility", {5, 252}, bars);
    Series mended = run("YangZhangVolatility", {5, 252}, with_bad);
    EXPECT_FALSE(mended[16].has_value());
    // The bad bar's close equals bar 15's, so the bars after it see the same
    // previous close as in the clean run.
    for (std::size_t i = 16; i < bars.size(); ++i) {
        ASSERT_TRUE(mended[i + 1].has_value()) << i;
        EXPECT_EQ(*mended[i + 1], *clean[i]) << i;
    }
}

TEST(VolatilityTypes, RangeAveragesOnSmallFixtures) {
    // HighLowRange 0.2; Natr 0.0 on a zero close.
    EXPECT_DOUBLE_EQ(last_of(run("HighLowRange", {}, {candle(10, 11, 9, 10)})), 0.2);
    EXPECT_EQ(last_of(run("Natr", {1}, {candle(0, 1, 0, 0)})), 0.0);
    // Natr is 100 * Wilder ATR / close.
    std::vector<Candle> bars = price_walk(30);
    Series natr = run("Natr", {5}, bars);
    double atr = 0.0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        double tr = bars[i].high - bars[i].low;
        if (i > 0)
            tr = std::max({tr, std::fabs(bars[i].high - bars[i - 1].close), std::fabs(bars[i].low - bars[i - 1].close)});
        atr = i < 5 ? atr + tr / 5.0 : (atr * 4.0 + tr) / 5.0;
        if (i >= 4) {
            EXPECT_NEAR(*natr[i], atr * 100.0 / bars[i].close, 1e-9) << i;
        }
    }
    // VolatilityRatio: bar 1 a previous close, bars 2-3 the seed (mean of
    // the true ranges 2 and 4), bar 4 reports 6 / 3 and moves the average to
    // 6 * alpha + 3 * (1 - alpha), alpha = 2 / 3; bar 5 reports 5 over it.
    Series vr = run("VolatilityRatio", {2},
                    {candle(10, 10, 10, 10), candle(10, 12, 10, 11), candle(11, 15, 11, 14), candle(14, 20, 14, 19),
                     candle(19, 24, 19, 24)});
    EXPECT_FALSE(vr[2].has_value());
    EXPECT_EQ(*vr[3], 2.0);
    const double alpha = 2.0 / 3.0;
    EXPECT_EQ(*vr[4], 5.0 / (6.0 * alpha + 3.0 * (1.0 - alpha)));
    // ChaikinVolatility e 1, r 1: the percentage change of the range.
    Series ch = run("ChaikinVolatility", {1, 1}, {candle(10, 12, 10, 11), candle(10, 13, 10, 11), candle(10, 10, 10, 10),
                                                  candle(10, 11, 10, 10)});
    EXPECT_FALSE(ch[0].has_value());
    EXPECT_EQ(*ch[1], 50.0);
    EXPECT_EQ(*ch[2], -100.0);
    EXPECT_EQ(*ch[3], 0.0);  // the older average is 0.0
}

TEST(VolatilityTypes, AverageDailyRangeByLocalDay) {
    const int64_t h = 3600000;
    // Day 1: ranges 2 and 3 give a day range 10..14; day 2 one bar 10..11;
    // day 3 (after a skipped day) one bar.
    std::vector<Candle> bars = {candle(11, 12, 10, 11, 1 * h), candle(12, 14, 11, 12, 20 * h),
                                candle(10, 11, 10, 10, 30 * h), candle(10, 10, 10, 10, 75 * h),
                                candle(10, 10, 10, 10, 80 * h)};
    Series s = run("AverageDailyRange", {2, 0}, bars);
    EXPECT_FALSE(s[0].has_value());
    EXPECT_FALSE(s[1].has_value());
    EXPECT_EQ(*s[2], 4.0);          // day 1 finished
    EXPECT_EQ(*s[3], (4.0 + 1.0) / 2.0);  // day 2 finished; the empty day does not count
    EXPECT_EQ(*s[4], 2.5);          // same day: unchanged
    // Period 1: the oldest day leaves before the new one enters.
    Series one = run("AverageDailyRange", {1, 0}, bars);
    EXPECT_EQ(*one[3], 1.0);
    // An offset of -300 minutes puts 03:00 UTC on the previous local day.
    Series off = run("AverageDailyRange", {5, -300},
                     {candle(10, 12, 10, 11, 0), candle(10, 11, 10, 10, 3 * h), candle(10, 10, 10, 10, 6 * h)});
    EXPECT_FALSE(off[1].has_value());
    EXPECT_EQ(*off[2], 2.0);
    // A bar dated before the current day also finishes it.
    Series back = run("AverageDailyRange", {5, 0}, {candle(10, 13, 10, 11, 50 * h), candle(10, 11, 10, 10, 1 * h)});
    EXPECT_EQ(*back[1], 3.0);
}

// Return-based types against the formulas written out here, on the returns
// of a walk.
TEST(VolatilityTypes, ReturnEstimatorsMatchTheirFormulas) {
    std::vector<double> c = closes(price_walk(80));
    std::vector<double> r;
    for (std::size_t i = 1; i < c.size(); ++i) r.push_back(std::log(c[i] / c[i - 1]));
    const std::size_t n = 6;
    Series rv = run_closes("RealizedVolatility", {6}, c);
    Series bv = run_closes("BipowerVariation", {6}, c);
    Series hv = run_closes("HistoricalVolatility", {6, 252}, c);
    Series ew = run_closes("EwmaVolatility", {0.94}, c);
    Series ga = run_closes("Garch11", {0.000002, 0.1, 0.85}, c);
    double ewv = 0.0, gv = 0.0;
    for (std::size_t k = 0; k < r.size(); ++k) {
        ewv = k == 0 ? r[0] * r[0] : 0.94 * ewv + 0.06 * r[k] * r[k];
        gv = k == 0 ? 0.000002 / 0.05 : 0.000002 + 0.1 * r[k - 1] * r[k - 1] + 0.85 * gv;
        EXPECT_NEAR(*ew[k + 1], std::sqrt(ewv), 1e-12);
        EXPECT_NEAR(*ga[k + 1], std::sqrt(gv), 1e-12);
        if (k + 1 < n) continue;
        double sq = 0.0, pairs = 0.0, m = 0.0;
        for (std::size_t j = k + 1 - n; j <= k; ++j) {
            sq += r[j] * r[j];
            m += r[j];
            if (j > k + 1 - n) pairs += std::fabs(r[j] * r[j - 1]);
        }
        m /= static_cast<double>(n);
        double ss = 0.0;
        for (std::size_t j = k + 1 - n; j <= k; ++j) ss += (r[j] - m) * (r[j] - m);
        EXPECT_NEAR(*rv[k + 1], std::sqrt(sq), 1e-12);
        EXPECT_NEAR(*bv[k + 1], pairs * std::numbers::pi / 2.0, 1e-12);
        EXPECT_NEAR(*hv[k + 1], std::sqrt(ss / 5.0 * 252.0) * 100.0, 1e-9);
    }
    // The first values of EWMA (|r|) and GARCH (the long-run variance).
    EXPECT_EQ(*ew[1], std::fabs(r[0]));
    EXPECT_DOUBLE_EQ(*ga[1], 0.0063245553203367586);
    // A constant close: 0.0 everywhere, and no jump.
    std::vector<double> flat(30, 42.0);
    for (auto [name, params] : std::vector<std::pair<const char*, std::vector<double>>>{
             {"RealizedVolatility", {5}}, {"BipowerVariation", {5}}, {"HistoricalVolatility", {5, 252}},
             {"EwmaVolatility", {0.9}}, {"JumpIndicator", {5, 3}}, {"VolatilityOfVolatility", {3, 3}}})
        EXPECT_EQ(last_of(run_closes(name, params, flat)), 0.0) << name;
}

TEST(VolatilityTypes, NonPositiveClosesAreRefused) {
    // 0.0 and -1.0 change nothing: the next close is measured against 100.
    Series s = run_closes("RealizedVolatility", {1}, {100.0, 0.0, -1.0, 110.0});
    EXPECT_FALSE(s[1].has_value());
    EXPECT_FALSE(s[2].has_value());
    EXPECT_EQ(*s[3], std::fabs(std::log(110.0 / 100.0)));
    // A quotient beyond the double range gives no return: that close only
    // becomes the previous close.
    Series e = run_closes("EwmaVolatility", {0.5}, {1e-300, 1e300, 2e300});
    EXPECT_FALSE(e[1].has_value());
    EXPECT_EQ(*e[2], std::log(2.0));
}

TEST(VolatilityTypes, JumpSignalsAgainstThePreviousReturns) {
    // Returns alternate +-1% around a drift; then a 20% jump up and one down.
    std::vector<double> c = {100.0};
    for (int i = 0; i < 10; ++i) c.push_back(c.back() * (i % 2 ? 1.01 : 0.995));
    c.push_back(c.back() * 1.2);
    c.push_back(c.back() * 0.8);
    Series s = run_closes("JumpIndicator", {5, 3}, c);
    EXPECT_FALSE(s[5].has_value());
    EXPECT_EQ(*s[6], 0.0);
    EXPECT_EQ(*s[10], 0.0);
    EXPECT_EQ(*s[11], 1.0);
    // The big up-return is now in the window, widening the band: the drop
    // is still far below it.
    EXPECT_EQ(*s[12], -1.0);
}

TEST(VolatilityTypes, VolatilityConeOutputs) {
    auto cone = make("VolatilityCone", {2, 3});
    // Returns: +a, -a, +b, -b, ... with growing size; each rolling sd of 2
    // returns grows, so the newest volatility is the largest.
    std::vector<double> c = {100.0, 101.0, 100.0, 102.0, 100.0, 103.0, 100.0};
    Series s;
    for (double x : c) s.push_back(step(*cone, flat_bar(x)));
    EXPECT_FALSE(s[3].has_value());
    ASSERT_TRUE(s[4].has_value());
    auto outs = cone->outputs();
    ASSERT_EQ(outs.size(), 5u);
    const char* names[] = {"current", "min", "median", "max", "percentile"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_STREQ(outs[i].name, names[i]);
    for (std::size_t i = 4; i < c.size(); ++i) ASSERT_TRUE(s[i].has_value());
    outs = cone->outputs();
    EXPECT_EQ(outs[0].value, *s.back());
    EXPECT_EQ(outs[3].value, outs[0].value);
    EXPECT_EQ(outs[4].value, 100.0);
    EXPECT_LT(outs[1].value, outs[2].value);
    // Even lookback: the median is the midpoint of the two middle values.
    auto even = make("VolatilityCone", {2, 2});
    Series e;
    for (double x : c) e.push_back(step(*even, flat_bar(x)));
    auto eo = even->outputs();
    EXPECT_EQ(eo[2].value, (eo[1].value + eo[3].value) * 0.5);
    EXPECT_EQ(eo[4].value, 100.0);
    // A constant close: zeros, and the current value ranks at 100.
    auto flat = make("VolatilityCone", {2, 3});
    for (int i = 0; i < 6; ++i) step(*flat, flat_bar(7.0));
    auto fo = flat->outputs();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fo[i].value, 0.0);
    EXPECT_EQ(fo[4].value, 100.0);
}

// A zero close (a valid bar) would put an infinite return into the cone's
// windows; it is kept out, and the cone goes on from that close.
TEST(VolatilityTypes, VolatilityConeKeepsNonFiniteReturnsOut) {
    auto cone = make("VolatilityCone", {2, 2});
    std::vector<double> c = {100.0, 101.0, 100.0, 102.0, 100.0, 0.0, 100.0, 103.0, 100.0, 104.0};
    Series s;
    for (double x : c) s.push_back(step(*cone, flat_bar(x)));
    EXPECT_FALSE(s[5].has_value());  // ln(0 / 100)
    EXPECT_FALSE(s[6].has_value());  // ln(100 / 0)
    for (std::size_t i = 7; i < c.size(); ++i) {
        ASSERT_TRUE(s[i].has_value()) << i;
        EXPECT_TRUE(std::isfinite(*s[i]));
    }
    for (const auto& o : cone->outputs()) EXPECT_TRUE(std::isfinite(o.value)) << o.name;
}


// The estimators re-derived from their written rules, operation by
// operation (rings that append before they evict, counters and exact
// re-sums as written), and compared bit for bit with the types.
// A flat stretch gives 0.0 however the sums of the moves before it rounded.
TEST(VolatilityTypes, FlatStretchAfterAHistoryGivesZero) {
    const FlatValueCase cases[] = {
        {"RealizedVolatility", {3}, 4, 0.0},
        {"BipowerVariation", {4}, 5, 0.0},
        {"ParkinsonVolatility", {3, 1}, 3, 0.0},
        {"GarmanKlassVolatility", {3, 1}, 3, 0.0},
        {"RogersSatchellVolatility", {3, 1}, 3, 0.0},
        {"YangZhangVolatility", {3, 1}, 4, 0.0},
        {"HistoricalVolatility", {3, 1}, 4, 0.0},
        {"JumpIndicator", {2, 3}, 4, 0.0},
        {"VolatilityOfVolatility", {2, 2}, 4, 0.0},
        {"AverageDailyRange", {3, 0}, 4, 0.0},  // one bar a day: three flat days
    };
    expect_flat_values_after_histories(cases);
}

TEST(VolatilityTypes, BitForBitWithTheWrittenRules) {
    std::vector<Candle> bars = price_walk(200);
    std::vector<double> c = closes(bars);
    const std::size_t n = 6;
    const double nf = 6.0;
    auto value = [](const std::optional<double>& v) { return v ? *v : -1e300; };  // -1e300: no value

    // Range estimators: window of terms, running sum, re-sum every n bars.
    struct RangeRun {
        std::vector<double> terms;
        double sum = 0.0;
        std::size_t since = 0;
        std::optional<double> push(double term, double scale, std::size_t n, double a) {
            if (terms.size() == n) {
                sum -= terms.front();
                terms.erase(terms.begin());
            }
            terms.push_back(term);
            sum += term;
            if (++since == n) {
                sum = -0.0;
                for (double t : terms) sum += t;
                since = 0;
            }
            if (terms.size() < n) return std::nullopt;
            double var = std::max((sum * scale) / static_cast<double>(n), 0.0);
            return std::sqrt(var) * std::sqrt(a) * 100.0;
        }
    } park, gk, rs;
    Series p = run("ParkinsonVolatility", {6, 365}, bars), g = run("GarmanKlassVolatility", {6, 365}, bars),
           q = run("RogersSatchellVolatility", {6, 365}, bars), natr = run("Natr", {6}, bars),
           vr = run("VolatilityRatio", {6}, bars);
    double atr_sum = -0.0, atr = 0.0, vr_sum = 0.0, vr_avg = 0.0, alpha = 2.0 / (nf + 1.0);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        SCOPED_TRACE(i);
        const Candle& b = bars[i];
        double u = std::log(b.high / b.low), v = std::log(b.close / b.open);
        EXPECT_EQ(value(p[i]), value(park.push(u * u, 0.3606737602222412, n, 365.0)));
        EXPECT_EQ(value(g[i]), value(gk.push((u * 0.5) * u + v * (v * -0.3862943611198906), 1.0, n, 365.0)));
        double t = std::fma(std::log(b.high / b.close), std::log(b.high / b.open),
                            std::log(b.low / b.close) * std::log(b.low / b.open));
        EXPECT_EQ(value(q[i]), value(rs.push(t, 1.0, n, 365.0)));
        // Natr: Wilder ATR seeded by the mean of the first n true ranges.
        double tr = b.high - b.low;
        if (i > 0) tr = std::max(std::max(tr, std::fabs(b.high - bars[i - 1].close)), std::fabs(b.low - bars[i - 1].close));
        if (i < n) {
            atr_sum += tr;
            if (i + 1 == n) atr = atr_sum / nf;
        } else {
            atr = std::fma(atr, nf - 1.0, tr) * (1.0 / nf);
        }
        if (i + 1 >= n) {
            EXPECT_EQ(value(natr[i]), (atr * 100.0) / b.close);
        }
        // Volatility ratio: bar 1 a previous close, bars 2..n+1 the seed.
        if (i >= 1 && i <= n) {
            vr_sum += tr;
            if (i == n) vr_avg = vr_sum / nf;
            EXPECT_FALSE(vr[i].has_value());
        } else if (i > n) {
            double ratio = tr / vr_avg;
            double old = vr_avg;
            vr_avg = tr * alpha + vr_avg * (1.0 - alpha);
            EXPECT_EQ(value(vr[i]), old > 0.0 ? ratio : 0.0);
        }
    }

    // Return-based: realized, bipower (append, then evict), EWMA, GARCH.
    Series rv = run_closes("RealizedVolatility", {6}, c), bv = run_closes("BipowerVariation", {6}, c),
           ew = run_closes("EwmaVolatility", {0.94}, c), ga = run_closes("Garch11", {0.00001, 0.08, 0.9}, c);
    std::vector<double> rr, br;
    double sq = 0.0, pairs = 0.0, ewv = 0.0, gv = 0.0, last_sq = 0.0;
    std::size_t sq_since = 0, pair_since = 0;
    for (std::size_t i = 1; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        double r = std::log(c[i] / c[i - 1]);
        if (rr.size() == n) {
            sq -= rr.front() * rr.front();
            rr.erase(rr.begin());
        }
        rr.push_back(r);
        sq += r * r;
        if (++sq_since == n) {
            sq = -0.0;
            for (double x : rr) sq += x * x;
            sq_since = 0;
        }
        if (rr.size() == n) {
            EXPECT_EQ(value(rv[i]), std::sqrt(std::max(sq, 0.0)));
        }
        if (!br.empty()) {
            pairs += std::fabs(r * br.back());
            ++pair_since;
        }
        br.push_back(r);
        if (br.size() > n) {
            pairs -= std::fabs(br[0] * br[1]);
            br.erase(br.begin());
            if (pair_since >= n) {
                pairs = -0.0;
                for (std::size_t k = 1; k < br.size(); ++k) pairs += std::fabs(br[k] * br[k - 1]);
                pair_since = 0;
            }
        }
        if (br.size() == n) {
            EXPECT_EQ(value(bv[i]), std::max(pairs, 0.0) * 1.5707963267948966);
        }
        ewv = i == 1 ? r * r : ewv * 0.94 + r * (r * (1.0 - 0.94));
        EXPECT_EQ(value(ew[i]), std::sqrt(std::max(ewv, 0.0)));
        gv = i == 1 ? 0.00001 / ((1.0 - 0.08) - 0.9) : (0.00001 + 0.08 * last_sq) + 0.9 * gv;
        last_sq = r * r;
        EXPECT_EQ(value(ga[i]), std::sqrt(gv));
    }
}
}  // namespace
}  // namespace zorvik
