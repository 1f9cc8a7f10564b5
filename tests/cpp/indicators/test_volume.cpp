// Volume family: cumulative volume lines, money flow, VWAP lines and
// volume-scaled bars, sessions and calendar measures, volume oscillators and
// bar classes; and the local-day rule they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/factory.h"
#include "series_helpers.h"
#include "zorvik/steps/local_day.h"

namespace zorvik {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kDay = 86400000;
constexpr int64_t kHour = 3600000;

using namespace zorvik::testing;

Candle bar(double open, double high, double low, double close, double volume, int64_t time = 0) {
    return Candle{time, open, high, low, close, volume};
}
// A bar of zero range at `close`.
Candle flat(double close, double volume, int64_t time = 0) { return bar(close, close, close, close, volume, time); }

std::optional<double> feed(StreamingIndicator& ind, const Candle& c) { return zorvik::testing::step(ind, c); }
Series run(StreamingIndicator& ind, const std::vector<Candle>& bars) { return run_bars(ind, bars); }

std::string show(const Series& s) {
    std::string t;
    for (const auto& v : s) t += v ? std::to_string(*v) + " " : std::string("- ");
    return t;
}

// ---------------------------------------------------------------- local day

struct DayCase {
    int64_t time;
    int32_t offset;
    int64_t day_number;
    int64_t second;
    int64_t year;
    uint32_t month;
    uint32_t day;
};

// Expected values from Python's datetime (epoch + timedelta(ms) +
// timedelta(minutes)), an implementation independent of ours.
const DayCase kDayCases[] = {
    {0LL, 0, 0, 0, 1970, 1, 1},
    {-1LL, 0, -1, 86399, 1969, 12, 31},
    {-1000LL, 0, -1, 86399, 1969, 12, 31},
    {-1001LL, 0, -1, 86398, 1969, 12, 31},
    {999LL, 0, 0, 0, 1970, 1, 1},
    {86399999LL, 0, 0, 86399, 1970, 1, 1},
    {86400000LL, 0, 1, 0, 1970, 1, 2},
    {-86400000LL, 0, -1, 0, 1969, 12, 31},
    {-86400001LL, 0, -2, 86399, 1969, 12, 30},
    {17999999LL, -300, -1, 86399, 1969, 12, 31},
    {18000000LL, -300, 0, 0, 1970, 1, 1},
    {951782400000LL, 0, 11016, 0, 2000, 2, 29},
    {951868800000LL, 0, 11017, 0, 2000, 3, 1},
    {951868799999LL, 0, 11016, 86399, 2000, 2, 29},
    {-2203891200000LL, 0, -25508, 0, 1900, 3, 1},
    {-2203891200001LL, 0, -25509, 86399, 1900, 2, 28},
    {-11670912000000LL, 0, -135080, 0, 1600, 3, 1},
    {-11670912000001LL, 0, -135081, 86399, 1600, 2, 29},
    {-62135596800000LL, 0, -719162, 0, 1, 1, 1},
    {-62135596800000LL, 1440, -719161, 0, 1, 1, 2},
    {253402300799999LL, 0, 2932896, 86399, 9999, 12, 31},
    {253402041599999LL, 2880, 2932895, 86399, 9999, 12, 30},
    {1709164800000LL, 0, 19782, 0, 2024, 2, 29},
    {1677542400000LL, 0, 19416, 0, 2023, 2, 28},
    {1704067199999LL, 0, 19722, 86399, 2023, 12, 31},
    {1704067199999LL, 1, 19723, 59, 2024, 1, 1},
    {1704067200000LL, -1, 19722, 86340, 2023, 12, 31},
    {0LL, 2147483647, 1491308, 7620, 6053, 1, 23},
    {1576800000000LL, -21474837, 3336, 79380, 1979, 2, 19},
};

TEST(VolumeLocalDay, MatchesPythonDatetime) {
    for (const DayCase& c : kDayCases) {
        SCOPED_TRACE(std::to_string(c.time) + " offset " + std::to_string(c.offset));
        EXPECT_EQ(local_day_number(c.time, c.offset), c.day_number);
        EXPECT_EQ(local_second_of_day(c.time, c.offset), c.second);
        EXPECT_EQ(local_civil_date(c.time, c.offset), (CivilDate{c.year, c.month, c.day}));
    }
    EXPECT_EQ(days_in_month(2024, 2), 29u);
    EXPECT_EQ(days_in_month(2023, 2), 28u);
    EXPECT_EQ(days_in_month(1900, 2), 28u);
    EXPECT_EQ(days_in_month(2000, 2), 29u);
    EXPECT_EQ(days_in_month(0, 2), 29u);
    EXPECT_EQ(days_in_month(-100, 2), 28u);
    EXPECT_EQ(days_in_month(1969, 12), 31u);
}

// ------------------------------------------------------ worked examples

constexpr double kAny = -7.77e77;  // any finite value

struct Example {
    const char* name;
    std::vector<double> params;
    std::vector<Candle> bars;
    Series expected;                   // kAny: any finite value
    std::vector<double> last_outputs;  // after the last bar, when given
};

std::vector<Candle> closes(std::initializer_list<double> cs, double volume) {
    std::vector<Candle> out;
    for (double c : cs) out.push_back(flat(c, volume));
    return out;
}

std::vector<Candle> repeat(const Candle& c, int n) { return std::vector<Candle>(static_cast<std::size_t>(n), c); }

Series nothing_then(int n, std::optional<double> last) {
    Series s(static_cast<std::size_t>(n), std::nullopt);
    s.push_back(last);
    return s;
}

std::vector<Example> examples() {
    const Candle b = bar(10, 12, 8, 11, 100);
    std::vector<Example> v = {
        {"Obv", {}, {flat(10, 5), flat(11, 7), flat(11, 3), flat(9, 2)}, {0.0, 7.0, 7.0, 5.0}, {}},
        {"Adl", {}, {flat(10, 100), b}, {0.0, 50.0}, {}},
        {"IntradayIntensity", {}, {b, flat(10, 100)}, {50.0, 0.0}, {}},
        {"Pvi", {}, {flat(100, 10), flat(110, 20)}, {1000.0, 1100.0}, {}},
        {"Nvi", {}, {flat(100, 10), flat(110, 20), flat(55, 5)}, {1000.0, 1000.0, 500.0}, {}},
        {"Pvi", {}, {flat(0, 10), flat(110, 20)}, {1000.0, 1000.0}, {}},  // zero close: unchanged
        {"VolumePriceTrend", {}, {flat(10, 100), flat(11, 100), flat(0, 1), flat(5, 1)}, {0.0, 10.0, 9.0, 9.0}, {}},
        {"TradeVolumeIndex", {0.5}, closes({10, 10.3, 11, 10.8, 10.2}, 1), {std::nullopt, 0.0, 1.0, 2.0, 1.0}, {}},
        {"Wad", {}, closes({10, 10}, 1), {std::nullopt, 0.0}, {}},
        {"Wad", {}, {flat(10, 1), bar(11, 13, 9, 12, 1), bar(11, 12, 8, 9, 1)}, {std::nullopt, 3.0, 0.0}, {}},
        {"AdOscillator", {}, repeat(b, 14), nothing_then(13, 0.0), {}},
        {"ChaikinOscillator", {3, 10}, repeat(b, 10), nothing_then(9, kAny), {}},
        {"Mfi", {2}, closes({10, 11, 12}, 1), {std::nullopt, std::nullopt, 100.0}, {}},
        {"Mfi", {2}, closes({10, 10, 10}, 1), {std::nullopt, std::nullopt, 50.0}, {}},
        {"Mfi", {1}, closes({10, 11, 10}, 1), {std::nullopt, 100.0, 0.0}, {}},
        {"ChaikinMoneyFlow", {2}, repeat(b, 2), {std::nullopt, 0.5}, {}},
        {"ChaikinMoneyFlow", {2}, repeat(bar(10, 12, 8, 11, 0), 3), {std::nullopt, 0.0, 0.0}, {}},
        {"Tsv", {2}, closes({10, 11, 13}, 1), {std::nullopt, std::nullopt, 3.0}, {}},
        {"Kvo", {2, 3}, {flat(10, 1), bar(11, 12, 10, 11, 5), bar(12, 14, 11, 13, 5), bar(11, 12, 9, 10, 5)},
         nothing_then(3, kAny), {}},
        {"EaseOfMovement", {1}, {bar(11, 12, 10, 11, 1e8), bar(13, 14, 12, 13, 1e8)}, {std::nullopt, 4.0}, {}},
        {"DemandIndex", {2}, repeat(b.volume == 0 ? b : bar(10, 12, 8, 11, 0), 4),
         {std::nullopt, std::nullopt, 0.0, 0.0}, {}},
        {"TwiggsMoneyFlow", {1}, {flat(10, 3), bar(11, 14, 10, 14, 7)}, {std::nullopt, 1.0}, {}},
        {"ForceIndex", {2}, {flat(10, 2), flat(11, 2), flat(14, 1)}, {std::nullopt, std::nullopt, 2.5}, {}},
        {"Vwap", {}, {flat(10, 0), bar(9, 12, 6, 9, 10)}, {std::nullopt, 9.0}, {}},
        {"AnchoredVwap", {}, {flat(10, 0), bar(9, 12, 6, 9, 10), flat(12, 20)}, {std::nullopt, 9.0, 11.0}, {}},
        {"RollingVwap", {2}, {flat(10, 0), flat(10, 0), bar(9, 12, 6, 9, 5)}, {std::nullopt, std::nullopt, 9.0}, {}},
        {"RollingVwap", {2}, {flat(10, 0), flat(10, 0)}, {std::nullopt, std::nullopt}, {}},
        {"CandleVolume", {2}, {flat(10, 10), bar(10, 13, 9, 12, 30)}, {std::nullopt, 2.0}, {2.0, 1.5}},
        {"Equivolume", {1}, {bar(10, 13, 9, 12, 0)}, {4.0}, {4.0, 0.0}},
        {"BetterVolume", {1}, {b, flat(10, 5)}, {4.0, 3.0}, {}},
        {"BetterVolume", {3}, {bar(10, 12, 10, 11, 10), bar(10, 12, 10, 11, 10), bar(10, 12, 10, 11, 5)},
         {std::nullopt, std::nullopt, 1.0}, {}},
        {"BetterVolume", {2}, {bar(10, 12, 10, 11, 10), bar(11, 14, 10, 10, 10)}, {std::nullopt, -3.0}, {}},
        {"BetterVolume", {2}, {bar(10, 14, 10, 11, 10), bar(11, 12, 10, 11, 10)}, {std::nullopt, 2.0}, {}},
        {"BetterVolume", {2}, {bar(10, 14, 10, 11, 10), bar(11, 14, 10, 11, 10)}, {std::nullopt, 0.0}, {}},
        {"VolumeRsi", {1}, {flat(10, 10), flat(10, 20), flat(10, 15)}, {std::nullopt, 100.0, 0.0}, {}},
        {"VolumeRsi", {2}, repeat(flat(10, 7), 3), {std::nullopt, std::nullopt, 50.0}, {}},
        {"Vzo", {1}, closes({10, 11, 10}, 5), {std::nullopt, 100.0, -100.0}, {}},
        {"Vzo", {1}, closes({10, 11}, 0), {std::nullopt, 0.0}, {}},
        {"VolumeOscillator", {1, 2}, {flat(1, 10), flat(1, 30)}, {std::nullopt, 50.0}, {}},
        {"VolumeOscillator", {1, 2}, {flat(1, 0), flat(1, 0)}, {std::nullopt, 0.0}, {}},
        {"MarketFacilitationIndex", {}, {b, flat(10, 0)}, {0.04, std::nullopt}, {}},
        // sessions: one local day each
        {"OvernightGap", {0}, {flat(100, 1, 10 * kHour), bar(102, 103, 101, 101, 1, kDay + kHour), flat(99, 1, kDay + 2 * kHour)},
         {std::nullopt, 102.0 / 100.0 - 1.0, 102.0 / 100.0 - 1.0}, {}},
        {"OvernightGap", {0}, {flat(0, 1, 0), flat(5, 1, kDay)}, {std::nullopt, 0.0}, {}},
        {"SessionVwap", {0}, {bar(9, 12, 6, 9, 0, 0), bar(10, 11, 9, 10, 10, kHour), flat(20, 5, kDay)}, {9.0, 10.0, 20.0}, {}},
        {"OvernightIntradayReturn", {0}, {flat(100, 1, 0), bar(110, 130, 110, 121, 1, kDay), flat(99, 1, kDay + kHour)},
         {std::nullopt, 110.0 / 100.0 - 1.0, 110.0 / 100.0 - 1.0}, {110.0 / 100.0 - 1.0, 99.0 / 110.0 - 1.0}},
        {"SessionHighLow", {0}, {bar(10, 12, 8, 11, 1, 0), bar(10, 15, 9, 11, 1, kHour), bar(10, 11, 9, 10, 1, kDay)},
         {12.0, 15.0, 11.0}, {11.0, 9.0}},
        {"SessionRange", {0}, {bar(10, 12, 8, 11, 1, 7 * kHour + 59 * 60000), bar(10, 15, 9, 11, 1, 8 * kHour)},
         {4.0, 4.0}, {4.0, 6.0, 0.0}},
        // local 23:00 ("us") of one day, then local 00:00 ("asia") of the next
        {"SessionRange", {-300}, {bar(10, 12, 8, 11, 1, 4 * kHour), bar(10, 15, 9, 11, 1, 5 * kHour)}, {0.0, 6.0}, {6.0, 0.0, 0.0}},
        {"InitialBalance", {2}, {bar(10, 12, 8, 11, 1), bar(10, 13, 9, 11, 1), bar(10, 20, 1, 11, 1)}, {12.0, 13.0, 13.0},
         {13.0, 8.0}},
        {"OpeningRange", {1}, {bar(10, 12, 8, 10, 1), bar(10, 20, 9, 11, 1)}, {12.0, 12.0}, {12.0, 8.0, 1.0}},
        {"OpeningRange", {1}, {bar(10, 12, 8, 10, 1)}, {12.0}, {12.0, 8.0, 0.0}},
    };
    return v;
}

TEST(VolumeTypes, WorkedExamples) {
    for (const Example& e : examples()) {
        auto ind = make(e.name, e.params);
        ASSERT_TRUE(ind);
        Series got = run(*ind, e.bars);
        SCOPED_TRACE(std::string(e.name) + " got " + show(got));
        ASSERT_EQ(got.size(), e.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].has_value(), e.expected[i].has_value()) << "bar " << i;
            if (!got[i]) continue;
            if (*e.expected[i] == kAny) EXPECT_TRUE(std::isfinite(*got[i])) << "bar " << i;
            else EXPECT_EQ(*got[i], *e.expected[i]) << "bar " << i;
        }
        if (!e.last_outputs.empty()) {
            auto outs = ind->outputs();
            ASSERT_EQ(outs.size(), e.last_outputs.size());
            for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i].value, e.last_outputs[i]) << outs[i].name;
        }
    }
}

// Sessions change with the local date, earlier or later, and with the
// offset: -300 moves the boundary to 05:00 UTC.
TEST(VolumeTypes, SessionsFollowTheLocalDay) {
    auto highs = [](int32_t offset, std::vector<int64_t> times) {
        auto ind = make("SessionHighLow", {static_cast<double>(offset)});
        Series s;
        double h = 10.0;
        for (int64_t t : times) s.push_back(feed(*ind, bar(h, h, h - 1, h, 1, t))), h += 1.0;
        return s;
    };
    // -1 ms and 0 ms are two days: the second bar opens a session.
    EXPECT_EQ(highs(0, {-1, 0, -1}), (Series{10.0, 11.0, 12.0}));
    // 04:59:59.999 and 05:00 UTC are two local days at -300.
    EXPECT_EQ(highs(-300, {5 * kHour - 1, 5 * kHour}), (Series{10.0, 11.0}));
    // 23:00 UTC and 01:00 UTC of the next UTC day are one local day at -300.
    EXPECT_EQ(highs(-300, {23 * kHour, kDay + kHour}), (Series{10.0, 11.0}));
    EXPECT_EQ(highs(0, {23 * kHour, kDay + kHour}), (Series{10.0, 11.0}));
    auto ind = make("SessionHighLow", {-300});
    feed(*ind, bar(10, 10, 9, 10, 1, 23 * kHour));
    feed(*ind, bar(11, 11, 9, 11, 1, kDay + kHour));
    EXPECT_EQ(ind->outputs()[0].value, 11.0);
}

// Turn of the month with one first and one last day: only the returns of
// days that open or close their month count, leap days included, and days
// before 1970 with a negative offset work as well.
TEST(VolumeTypes, TurnOfMonthCountsTheMonthsEdges) {
    struct Day {
        int y, m, d;
        double close;
    };
    auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
        // Independent of the rule under test: count days with the leap rule.
        auto leap = [](int64_t yy) { return (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0; };
        const int dim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int64_t n = 0;
        if (y >= 1970)
            for (int64_t yy = 1970; yy < y; ++yy) n += leap(yy) ? 366 : 365;
        else
            for (int64_t yy = y; yy < 1970; ++yy) n -= leap(yy) ? 366 : 365;
        for (int64_t mm = 1; mm < m; ++mm) n += dim[mm - 1] + (mm == 2 && leap(y) ? 1 : 0);
        return n + d - 1;
    };
    auto run_days = [&](std::vector<double> params, std::vector<Day> days) {
        auto ind = make("TurnOfMonth", params);
        const int64_t offset_ms = static_cast<int64_t>(params[2]) * 60000;
        Series s;
        for (const Day& d : days) {
            // noon local time
            int64_t t = days_from_civil(d.y, d.m, d.d) * kDay + 12 * kHour - offset_ms;
            s.push_back(feed(*ind, flat(d.close, 1, t)));
        }
        return s;
    };
    // 2024-02-28 (no), 02-29 (last day), 03-01 (first day), 03-02 (no).
    Series a = run_days({1, 1, 0}, {{2024, 2, 27, 100}, {2024, 2, 28, 110}, {2024, 2, 29, 121}, {2024, 3, 1, 110},
                                    {2024, 3, 2, 55}, {2024, 3, 3, 60}});
    const double r29 = 121.0 / 110.0 - 1.0, r01 = 110.0 / 121.0 - 1.0;
    EXPECT_EQ(a, (Series{std::nullopt, std::nullopt, std::nullopt, r29, (r01 + r29) / 2.0, (r01 + r29) / 2.0}));
    // 2023-02-28 is the last day of its month.
    Series b = run_days({1, 1, 0}, {{2023, 2, 27, 100}, {2023, 2, 28, 110}, {2023, 3, 5, 1}});
    EXPECT_EQ(b, (Series{std::nullopt, std::nullopt, 110.0 / 100.0 - 1.0}));
    // Before the epoch, offset -300, and more last days than the month has.
    Series c = run_days({0, 40, -300}, {{1969, 6, 10, 100}, {1969, 6, 11, 120}, {1969, 6, 12, 60}});
    EXPECT_EQ(c, (Series{std::nullopt, std::nullopt, 120.0 / 100.0 - 1.0}));
    Series d = run_days({2, 0, -720}, {{1900, 3, 1, 100}, {1900, 3, 2, 50}, {1900, 3, 3, 50}, {1900, 3, 4, 70}});
    EXPECT_EQ(d, (Series{std::nullopt, std::nullopt, -0.5, -0.5}));
}

// ------------------------------------------------------------ refusals

struct Refusal {
    const char* name;
    std::vector<double> params;
    const char* text;  // nullptr: accepted
};

TEST(VolumeTypes, ParameterChecksAndTheirTexts) {
    const char* zero = "period must be greater than zero";
    const char* max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    std::vector<Refusal> cases = {
        {"ChaikinOscillator", {3, 10}, nullptr},
        {"ChaikinOscillator", {10, 10}, "invalid period: Chaikin Oscillator needs fast < slow"},
        {"ChaikinOscillator", {10, 3}, "invalid period: Chaikin Oscillator needs fast < slow"},
        {"ChaikinOscillator", {3, 1e-17}, zero},
        {"ChaikinOscillator", {3, 16777217}, max},
        {"Kvo", {34, 55}, nullptr},
        {"Kvo", {5, 5}, "invalid period: KVO needs fast < slow"},
        {"Kvo", {55, 34}, "invalid period: KVO needs fast < slow"},
        {"Kvo", {5, 16777217}, max},
        {"Kvo", {1e-17, 3}, zero},
        {"Kvo", {3, 1e-17}, zero},
        {"VolumeOscillator", {10, 10}, "invalid period: VolumeOscillator needs fast < slow"},
        {"VolumeOscillator", {20, 10}, "invalid period: VolumeOscillator needs fast < slow"},
        {"VolumeOscillator", {10, 16777217}, max},
        {"VolumeOscillator", {4, 1e-17}, zero},
        {"TradeVolumeIndex", {0.0}, nullptr},
        {"TradeVolumeIndex", {-0.0}, nullptr},
        {"TradeVolumeIndex", {-4.9406564584124654e-324},
         "invalid parameter: trade volume index min_tick must be finite and non-negative"},
        {"TurnOfMonth", {0, 0, 0}, zero},
        {"TurnOfMonth", {0, 3, 0}, nullptr},
        {"TurnOfMonth", {2, 0, -300}, nullptr},
        {"SessionVwap", {-720}, nullptr},
        {"SessionRange", {2147483647}, nullptr},
        {"OvernightGap", {-2147483648.0}, nullptr},
        {"Mfi", {16777216}, nullptr},
        {"AdOscillator", {5, 1e300, -1}, nullptr},
        {"Obv", {20}, nullptr},
    };
    for (const char* name : {"CandleVolume", "Equivolume", "DemandIndex", "BetterVolume", "EaseOfMovement",
                             "ChaikinMoneyFlow", "Mfi", "RollingVwap", "ForceIndex", "Vzo", "VolumeRsi",
                             "TwiggsMoneyFlow", "Tsv", "OpeningRange", "InitialBalance"}) {
        cases.push_back({name, {1e-17}, zero});
        cases.push_back({name, {16777217}, max});
        cases.push_back({name, {1}, nullptr});
    }
    for (const Refusal& c : cases) {
        auto r = build_indicator(c.name, c.params);
        SCOPED_TRACE(c.name);
        if (!c.text) {
            EXPECT_TRUE(r.ok()) << r.error().text();
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), std::string("invalid parameters for indicator ") + c.name + ": " + c.text);
    }
    // The offset and day-count readers refuse what does not fit them.
    EXPECT_FALSE(build_indicator("SessionHighLow", std::vector<double>{2147483648.0}).ok());
    EXPECT_FALSE(build_indicator("TurnOfMonth", std::vector<double>{-1, 3, 0}).ok());
}

// --------------------------------------------------------- mended faults

// Running sums that are never rebuilt keep a residue once large values have
// left the window; a window of zero volume (or zero flow) must still read as
// zero, giving the fixed value and not a ratio of residues.
TEST(VolumeTypes, ZeroWindowsReadAsZeroAfterLargeValuesLeave) {
    // Volumes 3 and 0.1 leave a running sum of about 8e-17 behind.
    std::vector<Candle> bars = {bar(10, 12, 8, 11, 3), bar(10, 12, 8, 12, 0.1), bar(10, 12, 8, 11, 0),
                                bar(10, 12, 8, 11, 0), bar(10, 12, 8, 11, 0)};
    auto cmf = make("ChaikinMoneyFlow", {2});
    Series s = run(*cmf, bars);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_EQ(s[4], 0.0);

    auto tsv = make("Tsv", {2});
    s = run(*tsv, {flat(10, 3), flat(11, 3), flat(10.9, 1), flat(10.9, 7), flat(10.9, 7), flat(10.9, 2)});
    EXPECT_EQ(s[4], 0.0);
    EXPECT_EQ(s[5], 0.0);

    // DemandIndex repeats its last value once the window's volume is gone.
    auto di = make("DemandIndex", {2});
    s = run(*di, {bar(10, 12, 8, 11, 3), bar(11, 13, 9, 12, 0.1), bar(12, 14, 10, 13, 0), bar(11, 14, 10, 12, 0),
                  bar(10, 14, 9, 10, 0)});
    ASSERT_TRUE(s[2] && s[3] && s[4]);
    EXPECT_EQ(*s[3], *s[2]);
    EXPECT_EQ(*s[4], *s[2]);

    // A full rolling VWAP window without volume yields nothing.
    auto vwap = make("RollingVwap", {2});
    s = run(*vwap, bars);
    EXPECT_FALSE(s[3]);
    EXPECT_FALSE(s[4]);
}

// The accumulation line of the Chaikin oscillator can overflow on valid
// bars. The overflowing bar is refused whole, so the oscillator goes on as
// if it had never come; averages whose seed overflows start again. Either
// way values come back instead of an infinite line held for good.
TEST(VolumeTypes, ChaikinOscillatorRecoversFromAnOverflowingLine) {
    const Candle up = bar(10, 12, 8, 12, 1.5e308), down = bar(10, 12, 8, 8, 1.5e308), mid = bar(10, 12, 8, 11, 10);
    auto a = make("ChaikinOscillator", {1, 2});
    auto b = make("ChaikinOscillator", {1, 2});
    Series sa = run(*a, {mid, up, up, down, mid, mid}), sb = run(*b, {mid, up, down, mid, mid});
    EXPECT_FALSE(sa[2]);
    sa.erase(sa.begin() + 2);
    EXPECT_EQ(sa, sb);
    for (std::size_t i = 1; i < sb.size(); ++i) EXPECT_TRUE(sb[i] && std::isfinite(*sb[i])) << i;

    // Two lines of 1e308 overflow the slow average's seed sum.
    const Candle big = bar(10, 12, 8, 12, 1e308), drop = bar(10, 12, 8, 8, 1e308);
    auto c = make("ChaikinOscillator", {1, 2});
    Series sc = run(*c, {big, mid, drop, mid, mid});
    EXPECT_FALSE(sc[1]);
    for (std::size_t i = 2; i < sc.size(); ++i) EXPECT_TRUE(sc[i] && std::isfinite(*sc[i])) << i;
}

}  // namespace
}  // namespace zorvik
