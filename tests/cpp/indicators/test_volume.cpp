// Volume family: cumulative volume lines, money flow, VWAP lines and
// volume-scaled bars, sessions and calendar measures, volume oscillators and
// bar classes; and the local-day rule they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/factory.h"
#include "type_helpers.h"
#include "zorvik/steps/local_day.h"

namespace zorvik {
namespace {

// Runs hand-made candles through volume indicators and compares what comes out, bar by bar, with
// values worked out apart from the library. An indicator is built by name with a list of doubles,
// is fed its candles in order, and gives one optional value per bar, where an empty one means no
// value yet. Small worked examples pin the formulas and the local-day rule, and further tests
// cover parameter refusals, windows that empty out and sums that overflow. The last part rebuilds
// many of the indicators with plain loops and demands exactly equal doubles over one long fixture.
// State builds up inside each indicator, so every case makes its own.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kDay = 86400000;
constexpr int64_t kHour = 3600000;

using namespace zorvik::testing;

// Time comes last here but first in Candle. Left out, it is 0, so such bars all fall in one local
// day, which is what the cumulative and opening-range examples rely on.
Candle bar(double open, double high, double low, double close, double volume, int64_t time = 0) {
    return Candle{time, open, high, low, close, volume};
}
// A bar of zero range at `close`.
Candle flat(double close, double volume, int64_t time = 0) { return bar(close, close, close, close, volume, time); }

std::optional<double> feed(StreamingIndicator& ind, const Candle& c) { return zorvik::testing::step(ind, c); }
Series run(StreamingIndicator& ind, const std::vector<Candle>& bars) { return run_bars(ind, bars); }

// Text for failure messages only. A missing value prints as "-", and std::to_string keeps six
// decimals, so two values that differ in their last bits look the same here even though the tests
// tell them apart.
std::string show(const Series& s) {
    std::string t;
    for (const auto& v : s) t += v ? std::to_string(*v) + " " : std::string("- ");
    return t;
}

// ---------------------------------------------------------------- local day

struct DayCase {
    // Milliseconds since the start of 1970 in UTC, negative before that.
    int64_t time;
    // Minutes added to UTC to get local time: 18000000 ms with -300 lands exactly on local
    // midnight of day 0, and one millisecond less is still day -1.
    int32_t offset;
    // Rounded down and not towards zero, so -1 ms belongs to day -1. Plain integer division would
    // put it in day 0.
    int64_t day_number;
    // Whole seconds since local midnight, also rounded down: -1001 ms is 86398999 ms into day -1,
    // which gives 86398.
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

// Each row goes through all three readers, so day number, second and date have to agree on the
// same shifted instant. The rows sit on both sides of midnights, leap days and the first and last
// supported-looking years, where an error of one would show.
TEST(VolumeLocalDay, MatchesPythonDatetime) {
    for (const DayCase& c : kDayCases) {
        SCOPED_TRACE(std::to_string(c.time) + " offset " + std::to_string(c.offset));
        EXPECT_EQ(local_day_number(c.time, c.offset), c.day_number);
        EXPECT_EQ(local_second_of_day(c.time, c.offset), c.second);
        EXPECT_EQ(local_civil_date(c.time, c.offset), (CivilDate{c.year, c.month, c.day}));
    }
    // A century year is a leap year only if 400 divides it, so 1900 and -100 have 28 days in
    // February while 2000 and year 0 have 29. The years 0 and -100 check that the rule holds at
    // and below zero.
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

// One worked case. `expected` needs one entry per bar, with an empty entry where the indicator
// gives nothing.
struct Example {
    const char* name;
    std::vector<double> params;
    std::vector<Candle> bars;
    Series expected;                   // kAny: any finite value
    std::vector<double> last_outputs;  // after the last bar, when given
};

// Flat bars that differ only in price. With no range, an expected value can come only from the
// moves between closes and from the volume.
std::vector<Candle> closes(std::initializer_list<double> cs, double volume) {
    std::vector<Candle> out;
    for (double c : cs) out.push_back(flat(c, volume));
    return out;
}

std::vector<Candle> repeat(const Candle& c, int n) { return std::vector<Candle>(static_cast<std::size_t>(n), c); }

// Builds n empty entries and then `last`, n + 1 in total, so it has to be paired with n + 1 bars:
// 14 bars go with nothing_then(13, ...).
Series nothing_then(int n, std::optional<double> last) {
    Series s(static_cast<std::size_t>(n), std::nullopt);
    s.push_back(last);
    return s;
}

std::vector<Example> examples() {
    // The close sits at ((11 - 8) - (12 - 11)) / 4 = 0.5 of the range, so with volume 100 this bar
    // adds 50 to the accumulation line. Its range over its volume is 4 / 100 = 0.04.
    const Candle b = bar(10, 12, 8, 11, 100);
    // Some rows traced. Nvi: volume rises to 20, so it stays at 1000, then falls to 5 while the
    // close halves, giving 500. Wad: 12 after 10 adds 12 - min(9, 10) = 3, then 9 after 12 adds 9
    // - 12 = -3. TradeVolumeIndex with tick 0.5: +0.3 sets no direction, +0.7 adds, -0.2 keeps
    // adding, -0.6 subtracts, hence 0, 1, 2, 1. ForceIndex over 2: the mean of 1 * 2 and 3 * 1 is
    // 2.5.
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

// Values are compared with exact equality, so an expected number has to be either exactly
// representable or written with the same operations as the library, as in 102.0 / 100.0 - 1.0.
TEST(VolumeTypes, WorkedExamples) {
    for (const Example& e : examples()) {
        auto ind = make(e.name, e.params);
        // Has to stop the test on failure, because the next statement dereferences the pointer.
        ASSERT_TRUE(ind);
        Series got = run(*ind, e.bars);
        SCOPED_TRACE(std::string(e.name) + " got " + show(got));
        // The loop below indexes both series with one counter, so a difference in length has to
        // end the test first.
        ASSERT_EQ(got.size(), e.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Presence is checked before value. If this were only an expectation, the code below
            // could dereference an empty optional.
            ASSERT_EQ(got[i].has_value(), e.expected[i].has_value()) << "bar " << i;
            if (!got[i]) continue;
            if (*e.expected[i] == kAny) EXPECT_TRUE(std::isfinite(*got[i])) << "bar " << i;
            else EXPECT_EQ(*got[i], *e.expected[i]) << "bar " << i;
        }
        // These outputs are read once, after the whole run, so they describe the state left by the
        // last bar. For CandleVolume over volumes 10 and 30 that is the body 12 - 10 = 2 and the
        // volume ratio 30 / 20 = 1.5.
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
    // Counts days from 1970-01-01, which is day 0, by walking whole years and then whole months.
    // For years before 1970 it first steps back to 1 January and then forward again: 1969-06-10 is
    // -365 + 151 + 9 = -205.
    auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
        // Independent of the rule under test: count days with the leap rule.
        auto leap = [](int64_t yy) { return (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0; };
        // Month lengths of a common year. The leap day is added separately, when the walk passes
        // February.
        const int dim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int64_t n = 0;
        if (y >= 1970)
            for (int64_t yy = 1970; yy < y; ++yy) n += leap(yy) ? 366 : 365;
        else
            for (int64_t yy = y; yy < 1970; ++yy) n -= leap(yy) ? 366 : 365;
        for (int64_t mm = 1; mm < m; ++mm) n += dim[mm - 1] + (mm == 2 && leap(y) ? 1 : 0);
        return n + d - 1;
    };
    // Feeds one flat bar per listed day and returns the series. The third parameter is the offset
    // in minutes and is read here as well, so `params` must have at least three entries.
    auto run_days = [&](std::vector<double> params, std::vector<Day> days) {
        auto ind = make("TurnOfMonth", params);
        // Subtracted from local noon to get UTC: with -300 the bar falls at 17:00 UTC. Noon keeps
        // each bar far from a local midnight, so a day can't slip to its neighbour.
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
    // A day's return is known only when a bar of a later day arrives, so r29 first shows on the 1
    // March bar and r01 joins the mean on the 2 March bar. The 55 of 2 March never enters, as that
    // day is no month edge.
    const double r29 = 121.0 / 110.0 - 1.0, r01 = 110.0 / 121.0 - 1.0;
    EXPECT_EQ(a, (Series{std::nullopt, std::nullopt, std::nullopt, r29, (r01 + r29) / 2.0, (r01 + r29) / 2.0}));
    // 2023-02-28 is the last day of its month.
    Series b = run_days({1, 1, 0}, {{2023, 2, 27, 100}, {2023, 2, 28, 110}, {2023, 3, 5, 1}});
    // The next bar comes five days later, in March. It still closes 28 February, so the day after
    // need not be present.
    EXPECT_EQ(b, (Series{std::nullopt, std::nullopt, 110.0 / 100.0 - 1.0}));
    // Before the epoch, offset -300, and more last days than the month has.
    Series c = run_days({0, 40, -300}, {{1969, 6, 10, 100}, {1969, 6, 11, 120}, {1969, 6, 12, 60}});
    // Forty last days exceed the 30 of June, so every day of the month counts. 10 June has no
    // earlier close to compare with, which leaves 11 June as the first return.
    EXPECT_EQ(c, (Series{std::nullopt, std::nullopt, 120.0 / 100.0 - 1.0}));
    Series d = run_days({2, 0, -720}, {{1900, 3, 1, 100}, {1900, 3, 2, 50}, {1900, 3, 3, 50}, {1900, 3, 4, 70}});
    // First two days only. 2 March gives 50 / 100 - 1 = -0.5, reported on the bar of 3 March. 3
    // March lies outside the count, so the mean stays the same on the last bar.
    EXPECT_EQ(d, (Series{std::nullopt, std::nullopt, -0.5, -0.5}));
}

// ------------------------------------------------------------ refusals

struct Refusal {
    // One parameter list and the outcome expected for it.
    const char* name;
    std::vector<double> params;
    const char* text;  // nullptr: accepted
};

TEST(VolumeTypes, ParameterChecksAndTheirTexts) {
    // Expected also for 1e-17, which is above zero as a double but comes to 0 as a whole number of
    // bars.
    const char* zero = "period must be greater than zero";
    // Mfi accepts 16777216 below and refuses 16777217, so the limit itself is still a valid
    // length.
    const char* max = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    // Fast must be strictly below slow, so equal periods are refused too. A tick of -0.0 passes
    // because it compares equal to zero, while the smallest negative double does not. TurnOfMonth
    // takes a zero on either side but not on both. Obv and AdOscillator accept values here
    // although the examples build them with none.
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
    // These types all take a single period, so they share the same three checks: zero, one above
    // the maximum, and the smallest valid length of 1.
    for (const char* name : {"CandleVolume", "Equivolume", "DemandIndex", "BetterVolume", "EaseOfMovement",
                             "ChaikinMoneyFlow", "Mfi", "RollingVwap", "ForceIndex", "Vzo", "VolumeRsi",
                             "TwiggsMoneyFlow", "Tsv", "OpeningRange", "InitialBalance"}) {
        cases.push_back({name, {1e-17}, zero});
        cases.push_back({name, {16777217}, max});
        cases.push_back({name, {1}, nullptr});
    }
    for (const Refusal& c : cases) {
        // Called directly and not through `make`, because the result carries the error text that
        // the refused cases compare.
        auto r = build_indicator(c.name, c.params);
        SCOPED_TRACE(c.name);
        if (!c.text) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // asked of a successful result.
            EXPECT_TRUE(r.ok()) << r.error().text();
            continue;
        }
        ASSERT_FALSE(r.ok());
        // The whole message is compared, including the prefix that names the indicator. A change
        // of wording on either side breaks this test.
        EXPECT_EQ(r.error().text(), std::string("invalid parameters for indicator ") + c.name + ": " + c.text);
    }
    // The offset and day-count readers refuse what does not fit them.
    EXPECT_FALSE(build_indicator("SessionHighLow", std::vector<double>{2147483648.0}).ok());
    // A day count may be 0, as in the accepted {0, 3, 0}, but not negative.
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
    // Bars 2 and 3 are the first pair without volume. The window ending at bar 2 still holds the
    // 0.1, so the fixed value is due from index 3 on.
    EXPECT_EQ(s[3], 0.0);
    EXPECT_EQ(s[4], 0.0);

    auto tsv = make("Tsv", {2});
    // Here the volume stays above zero and the flow vanishes because the price stands still at
    // 10.9. The last move, from 11 to 10.9, leaves the window of two at index 4.
    s = run(*tsv, {flat(10, 3), flat(11, 3), flat(10.9, 1), flat(10.9, 7), flat(10.9, 7), flat(10.9, 2)});
    EXPECT_EQ(s[4], 0.0);
    EXPECT_EQ(s[5], 0.0);

    // DemandIndex repeats its last value once the window's volume is gone.
    auto di = make("DemandIndex", {2});
    // Only bars 0 and 1 have volume. The window at index 2 still holds 0.1 and yields a real
    // value, which indexes 3 and 4 must then hold although prices go on moving.
    s = run(*di, {bar(10, 12, 8, 11, 3), bar(11, 13, 9, 12, 0.1), bar(12, 14, 10, 13, 0), bar(11, 14, 10, 12, 0),
                  bar(10, 14, 9, 10, 0)});
    // All three are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(s[2] && s[3] && s[4]);
    EXPECT_EQ(*s[3], *s[2]);
    EXPECT_EQ(*s[4], *s[2]);

    // A full rolling VWAP window without volume yields nothing.
    auto vwap = make("RollingVwap", {2});
    s = run(*vwap, bars);
    EXPECT_FALSE(s[3]);
    EXPECT_FALSE(s[4]);
}

// Flat bars after a history of moves: the flow sums of the window are
// exactly zero, not the residue of the moves that left.
TEST(VolumeTypes, FlatStretchAfterAHistoryGivesTheStatedValue) {
    // With no price move after the history, Mfi has neither positive nor negative flow and reads
    // its neutral 50, and EaseOfMovement reads 0.
    const FlatValueCase cases[] = {
        {"Mfi", {3}, 4, 50.0},
        {"EaseOfMovement", {3}, 3, 0.0},
    };
    expect_flat_values_after_histories(cases);
}

// The accumulation line of the Chaikin oscillator can overflow on valid
// bars. The overflowing bar is refused whole, so the oscillator goes on as
// if it had never come; averages whose seed overflows start again. Either
// way values come back instead of an infinite line held for good.
TEST(VolumeTypes, ChaikinOscillatorRecoversFromAnOverflowingLine) {
    // A close at the high counts the full volume as positive and a close at the low as negative.
    // Two `up` bars in a row would take the line to about 3e308, beyond the largest double of
    // about 1.8e308, while one `up` followed by one `down` brings it back.
    const Candle up = bar(10, 12, 8, 12, 1.5e308), down = bar(10, 12, 8, 8, 1.5e308), mid = bar(10, 12, 8, 11, 10);
    auto a = make("ChaikinOscillator", {1, 2});
    auto b = make("ChaikinOscillator", {1, 2});
    // The second list is the first without the `up` bar that overflows, so it shows what the
    // oscillator gives if that bar never arrives.
    Series sa = run(*a, {mid, up, up, down, mid, mid}), sb = run(*b, {mid, up, down, mid, mid});
    EXPECT_FALSE(sa[2]);
    // Removes the refused bar's empty entry, so that the two series line up and can be compared
    // whole.
    sa.erase(sa.begin() + 2);
    EXPECT_EQ(sa, sb);
    // Starts at 1 because the slow average needs two lines before it gives a first value.
    for (std::size_t i = 1; i < sb.size(); ++i) EXPECT_TRUE(sb[i] && std::isfinite(*sb[i])) << i;

    // Two lines of 1e308 overflow the slow average's seed sum.
    const Candle big = bar(10, 12, 8, 12, 1e308), drop = bar(10, 12, 8, 8, 1e308);
    auto c = make("ChaikinOscillator", {1, 2});
    // After `big` the line is 1e308, and the 5 that `mid` adds is lost in rounding. The two lines
    // of the seed then sum to 2e308, which is infinite, so bar 1 gives nothing. `drop` takes the
    // line back to 0, and values must be finite from there on.
    Series sc = run(*c, {big, mid, drop, mid, mid});
    EXPECT_FALSE(sc[1]);
    for (std::size_t i = 2; i < sc.size(); ++i) EXPECT_TRUE(sc[i] && std::isfinite(*sc[i])) << i;
}

// ------------------------------------------- independent re-derivation

// Each type re-derived from its definition with plain vectors and loops
// (no library step), compared bit for bit with the factory's objects over a
// fixture of six-hourly bars across several month ends, with flat bars,
// repeated closes and zero volumes.
struct Ref {
    // Exponential average: mean of the first n inputs (summed from -0.0),
    // then fma(alpha, x, (1 - alpha) * value).
    struct Ema {
        // The seed starts at -0.0 because adding -0.0 leaves every number as it is, the sign of
        // zero included. `alpha` must stay declared before `oma`, which is computed from it.
        double n, alpha, oma, value = 0.0, seed = -0.0;
        int count = 0;
        bool seeded = false;
        // An `a` of 0.0 means the usual weight 2 / (p + 1), so period 3 gives 0.5. Any other value
        // is used as it is.
        explicit Ema(int p, double a = 0.0) : n(p), alpha(a != 0.0 ? a : 2.0 / (p + 1.0)), oma(1.0 - alpha) {}
        std::optional<double> push(double x) {
            // The product with the old value is rounded first, then fma rounds once for the rest.
            // Writing this as a plain sum of two products could change the last bit and break the
            // exact comparison.
            if (seeded) return value = std::fma(alpha, x, oma * value);
            seed = x + seed;
            // Gives nothing for the first n - 1 inputs. The nth yields their mean, and only later
            // inputs are weighted.
            if (++count < n) return std::nullopt;
            seeded = true;
            return value = seed / count;
        }
    };
    // Window with a running sum, x + (sum - old), re-summed from -0.0 after
    // every `resum` pushes (0: never).
    struct Win {
        // `n` must be at least 1, since a push into a window of length 0 would read the front of
        // an empty vector. `since` counts pushes since the last full re-sum, the ones that fill
        // the window included.
        std::size_t n, resum, since = 0;
        std::vector<double> v;
        double sum = 0.0;
        Win(std::size_t len, std::size_t every) : n(len), resum(every) {}
        void push(double x) {
            if (v.size() == n) {
                // The old value is taken off before the new one is added, and this order decides
                // the rounding. With length 2 and inputs 1, 2, 3 the sum goes 1, 3, then 3 + (3 -
                // 1) = 5.
                sum = x + (sum - v.front());
                v.erase(v.begin());
            } else {
                sum = x + sum;
            }
            v.push_back(x);
            // Adding up afresh from oldest to newest drops the rounding error gathered so far. It
            // has to happen after the same number of pushes as in the indicator, or the last bits
            // drift apart.
            if (resum && ++since == resum) {
                sum = -0.0;
                for (double y : v) sum += y;
                since = 0;
            }
        }
        bool full() const { return v.size() == n; }
    };
    // The brackets fix the order of the additions, which matters for exact equality.
    static double typical(const Candle& c) { return ((c.high + c.low) + c.close) / 3.0; }
    // Runs from -1 for a close at the low to 1 for a close at the high. A bar without range gives
    // 0, which avoids 0 / 0.
    static double clv(const Candle& c) {
        double r = c.high - c.low;
        return r == 0.0 ? 0.0 : ((c.close - c.low) - (c.high - c.close)) / r;
    }
};

// The first bar only supplies a price to compare with, so period 14 gives its first value on bar
// 15. Without negative flow the result is 100, or 50 if there is no positive flow either.
Series ref_mfi(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    std::optional<double> prev;
    Ref::Win pos(n, n), neg(n, n);
    for (const Candle& c : bars) {
        double tp = Ref::typical(c);
        if (!prev) {
            prev = tp;
            out.push_back(std::nullopt);
            continue;
        }
        double raw = tp * c.volume;
        // Both windows get a push on every bar, a zero where the flow belongs to the other side.
        // That keeps them equally full, so testing one of them below is enough.
        pos.push(tp > *prev ? raw : 0.0);
        neg.push(tp < *prev ? raw : 0.0);
        prev = tp;
        if (!pos.full()) out.push_back(std::nullopt);
        else if (neg.sum == 0.0) out.push_back(pos.sum == 0.0 ? 50.0 : 100.0);
        else out.push_back(100.0 - 100.0 / (1.0 + pos.sum / neg.sum));
    }
    return out;
}

// Re-summing is switched off here. One fixture bar in eleven has no volume, so a window of 20
// always holds some, and its volume sum stays far from zero.
Series ref_cmf(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    Ref::Win mfv(n, 0), vol(n, 0);
    for (const Candle& c : bars) {
        mfv.push(c.volume * Ref::clv(c));
        vol.push(c.volume);
        if (!vol.full()) out.push_back(std::nullopt);
        else out.push_back(vol.sum == 0.0 ? 0.0 : mfv.sum / vol.sum);
    }
    return out;
}

// Averages the signed volume and the volume separately, each starting from a plain mean of n bars
// and then moving 1/n of the way to every new input. The result is their ratio, or 0 when the
// average volume is 0.
Series ref_twiggs(const std::vector<Candle>& bars, int n) {
    Series out;
    std::optional<double> prev, sad, svol;
    double ad_seed = 0.0, vol_seed = 0.0;
    int count = 0;
    for (const Candle& c : bars) {
        if (!prev) {
            prev = c.close;
            out.push_back(std::nullopt);
            continue;
        }
        // The previous close widens the range, so a gap between bars counts as part of it.
        double trh = std::max(c.high, *prev), trl = std::min(c.low, *prev), tr = trh - trl;
        // For a close of 14 after 10 with high 14, low 10 and volume 7, this is 7 * (28 - 14 - 10)
        // / 4 = 7, the full volume. A zero range gives 0.
        double ad = tr > 0.0 ? (c.volume * (((c.close + c.close) - trh) - trl)) / tr : 0.0;
        prev = c.close;
        if (sad && svol) {
            sad = *sad + (ad - *sad) / n;
            svol = *svol + (c.volume - *svol) / n;
        } else {
            ad_seed = ad + ad_seed;
            vol_seed = c.volume + vol_seed;
            if (++count == n) sad = ad_seed / count, svol = vol_seed / count;
        }
        if (!svol) out.push_back(std::nullopt);
        else out.push_back(*svol == 0.0 ? 0.0 : *sad / *svol);
    }
    return out;
}

// Needs fast below slow: the result reads both averages as soon as the slow one has a value, and
// by then the fast one must have one too.
Series ref_kvo(const std::vector<Candle>& bars, int fast, int slow) {
    Series out;
    std::optional<double> prev_dm;
    double prev_hlc = 0.0, cm = 0.0;
    int trend = 0;
    Ref::Ema f(fast), s(slow);
    for (const Candle& c : bars) {
        double hlc = (c.high + c.low) + c.close, dm = c.high - c.low;
        if (!prev_dm) {
            prev_dm = dm, prev_hlc = hlc;
            out.push_back(std::nullopt);
            continue;
        }
        // An unchanged price sum keeps the old trend. Before the first move the trend is 0, and
        // the volume force is then 0 as well.
        int nt = hlc > prev_hlc ? 1 : hlc < prev_hlc ? -1 : trend;
        // The range adds up while the trend lasts. On a change of trend it starts again from this
        // bar and the one before.
        cm = (trend != 0 && nt == trend) ? dm + cm : dm + *prev_dm;
        trend = nt;
        double vf = 0.0;
        // Guards the division, as both ranges can be 0. With a range of 2 and a sum of 4, the
        // ratio term is 2 * (0.5 - 1) = -1, so volume 5 in a rising trend gives 500.
        if (cm != 0.0) {
            double q = dm / cm - 1.0;
            q = q + q;
            vf = std::fabs(q) * c.volume * static_cast<double>(trend) * 100.0;
        }
        prev_dm = dm, prev_hlc = hlc;
        auto a = f.push(vf);
        auto b = s.push(vf);
        out.push_back(b ? std::optional<double>(*a - *b) : std::nullopt);
    }
    return out;
}

// The volume window takes the first bar but the range window starts with the second, because a
// range spans two bars. The range therefore fills one bar later and decides when values begin.
Series ref_demand(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    Ref::Win vol(n, 0), rng(n, 0);
    // A period of 1 makes each average start from its first input, while the weight still comes
    // from n.
    Ref::Ema bpe(1, 2.0 / (n + 1.0)), spe(1, 2.0 / (n + 1.0));
    std::optional<Candle> prev;
    double di = 0.0;
    auto price = [](const Candle& c) { return ((c.high + c.low) + (c.close + c.close)) * 0.25; };
    for (const Candle& c : bars) {
        vol.push(c.volume);
        std::optional<Candle> p = prev;
        prev = c;
        if (!p) {
            out.push_back(std::nullopt);
            continue;
        }
        rng.push(std::max(c.high, p->high) - std::min(c.low, p->low));
        if (!rng.full()) {
            out.push_back(std::nullopt);
            continue;
        }
        double av = vol.sum / n, pr = price(c), pp = price(*p), ar = rng.sum / n;
        // Any zero here would end up as a divisor, so the last result is repeated, which is 0 if
        // there has been none. Neither average is updated on such a bar.
        if (av == 0.0 || pr == 0.0 || pp == 0.0 || ar == 0.0) {
            out.push_back(di);
            continue;
        }
        double r = (pr - pp) / std::min(pr, pp), vr = c.volume / av;
        // The cap of 88 keeps the exponential finite, at about 1.7e38, however large the price
        // move is against the average range.
        double e = std::exp(std::min(std::fabs(r) * ((pr * 3.0) / ar), 88.0));
        // The side that the price moved against is scaled down by e. With no move e is 1, so both
        // sides equal the volume ratio.
        double bp = r > 0.0 ? vr : vr / e, sp = r > 0.0 ? vr / e : vr;
        // A value that isn't finite is kept out of the average, which would otherwise never become
        // finite again.
        if (std::isfinite(bp)) bp = *bpe.push(bp);
        if (std::isfinite(sp)) sp = *spe.push(sp);
        // Dividing by the larger side keeps the result within -100 to 100: pressures of 4 and 1
        // give 75, and 1 and 4 give -75.
        di = bp > sp ? 100.0 * (1.0 - sp / bp) : bp < sp ? (1.0 - bp / sp) * -100.0 : 0.0;
        out.push_back(di);
    }
    return out;
}

Series ref_ad_oscillator(const std::vector<Candle>& bars) {
    Series out;
    std::optional<double> prev;
    double wad = 0.0;
    // Thirteen values, added up afresh after every 208 pushes.
    Ref::Win avg(13, 16 * 13);
    for (const Candle& c : bars) {
        if (!prev) {
            prev = c.close;
            out.push_back(std::nullopt);
            continue;
        }
        double p = *prev;
        // A rise counts from the lower of the low and the previous close, a fall from the higher
        // of the high and the previous close, and an unchanged close adds nothing.
        wad = (c.close > p ? c.close - std::min(c.low, p) : c.close < p ? c.close - std::max(c.high, p) : 0.0) + wad;
        prev = c.close;
        avg.push(wad);
        // The line minus its own mean. The line starts with the second bar, so the first value
        // comes on bar 14.
        out.push_back(avg.full() ? std::optional<double>(wad - avg.sum / 13.0) : std::nullopt);
    }
    return out;
}

// The line takes in every bar from the first, so a value appears as soon as `slow` bars have come.
// Fast has to be the shorter one, since its average is read at the same time.
Series ref_chaikin_osc(const std::vector<Candle>& bars, int fast, int slow) {
    Series out;
    double adl = 0.0;
    Ref::Ema f(fast), s(slow);
    for (const Candle& c : bars) {
        adl = (c.volume * Ref::clv(c)) + adl;
        auto a = f.push(adl);
        auto b = s.push(adl);
        out.push_back(b ? std::optional<double>(*a - *b) : std::nullopt);
    }
    return out;
}

Series ref_volume_rsi(const std::vector<Candle>& bars, int n) {
    Series out;
    std::optional<double> prev, g, l;
    double gs = 0.0, ls = 0.0;
    int count = 0;
    const double nf = n;
    for (const Candle& c : bars) {
        if (!prev) {
            prev = c.volume;
            out.push_back(std::nullopt);
            continue;
        }
        double ch = c.volume - *prev;
        prev = c.volume;
        // An unchanged volume gives a loss of plain 0.0, where negating the change would give
        // -0.0.
        double gain = std::max(ch, 0.0), loss = ch < 0.0 ? -ch : 0.0;
        if (g && l) {
            g = (gain + *g * (nf + -1.0)) / nf;
            l = (loss + *l * (nf + -1.0)) / nf;
        } else {
            gs = gain + gs, ls = loss + ls;
            // The plain mean of the first n changes starts both averages. Later ones weigh the old
            // value by n - 1 and the new one by 1.
            if (++count == n) g = gs / count, l = ls / count;
        }
        if (!g) {
            out.push_back(std::nullopt);
            continue;
        }
        // Dividing by the sum of both sides needs no special case for a zero loss. Volumes 10, 20,
        // 15 with period 1 give 10 / 10, so 100, and then 0 / 5, so 0.
        double t = *g + *l;
        out.push_back(t == 0.0 ? 50.0 : (*g / t) * 100.0);
    }
    return out;
}

Series ref_better_volume(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    std::vector<Candle> win;
    for (const Candle& c : bars) {
        if (win.size() == n) win.erase(win.begin());
        win.push_back(c);
        if (win.size() < n) {
            out.push_back(std::nullopt);
            continue;
        }
        // These starting values let the first real bar replace them. With a window of 1 there are
        // no earlier bars, they stay as they are, and the test against max_rv always holds: a flat
        // bar then gives 3.
        double min_v = kInf, max_rv = -kInf, max_vpr = -kInf;
        // Leaves out the newest bar, because that is the one being measured against the others.
        for (std::size_t i = 0; i + 1 < win.size(); ++i) {
            const Candle& e = win[i];
            double r = e.high - e.low;
            if (e.volume < min_v) min_v = e.volume;
            if (r * e.volume > max_rv) max_rv = r * e.volume;
            if (r > 0.0 && e.volume / r > max_vpr) max_vpr = e.volume / r;
        }
        double r = c.high - c.low;
        // More volume per unit of range than any earlier bar in the window. A bar without range
        // can't qualify, which also avoids dividing by zero.
        bool churn = r > 0.0 && c.volume / r > max_vpr;
        // Codes: 4 for the largest range times volume together with the densest volume, 3 for the
        // first alone, or -3 if the bar closed below its open. Otherwise 2 for the densest volume
        // alone, 1 for the lowest volume and 0 for none of these. Ties don't count, as each
        // comparison is strict.
        if (r * c.volume > max_rv) out.push_back(churn ? 4.0 : (c.close < c.open ? -3.0 : 3.0));
        else out.push_back(churn ? 2.0 : (c.volume < min_v ? 1.0 : 0.0));
    }
    return out;
}

// Gives nothing until n bars have come, and nothing either while a full window has no volume to
// divide by.
Series ref_rolling_vwap(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    Ref::Win pv(n, n), vol(n, n);
    for (const Candle& c : bars) {
        pv.push(c.volume * Ref::typical(c));
        vol.push(c.volume);
        out.push_back(vol.full() && vol.sum != 0.0 ? std::optional<double>(pv.sum / vol.sum) : std::nullopt);
    }
    return out;
}

Series ref_ease(const std::vector<Candle>& bars, std::size_t n) {
    Series out;
    std::optional<double> prev;
    Ref::Win w(n, n);
    for (const Candle& c : bars) {
        double mid = (c.high + c.low) * 0.5;
        if (!prev) {
            prev = mid;
            out.push_back(std::nullopt);
            continue;
        }
        // The factor 1e8 brings the result to a readable size: a range of 2 and a midpoint move of
        // 2 on volume 1e8 give 4. A bar without volume counts as 0 and still takes a place in the
        // window.
        double emv = c.volume == 0.0 ? 0.0 : (1e8 * ((c.high - c.low) * (mid - *prev))) / c.volume;
        prev = mid;
        w.push(emv);
        out.push_back(w.full() ? std::optional<double>(w.sum / static_cast<double>(n)) : std::nullopt);
    }
    return out;
}

Series ref_vzo(const std::vector<Candle>& bars, int n) {
    Series out;
    std::optional<double> prev;
    Ref::Ema sv(n), v(n);
    for (const Candle& c : bars) {
        if (!prev) {
            prev = c.close;
            out.push_back(std::nullopt);
            continue;
        }
        // The whole volume takes the sign of the close's move, and an unchanged close gives 0. Its
        // share of the average volume is the result, so it reaches 100 when every close rises.
        double sgn = c.close > *prev ? c.volume : c.close < *prev ? -c.volume : 0.0;
        prev = c.close;
        auto a = sv.push(sgn);
        auto b = v.push(c.volume);
        if (!a || !b) out.push_back(std::nullopt);
        else out.push_back(*b == 0.0 ? 0.0 : (*a * 100.0) / *b);
    }
    return out;
}

// Only the slow window is tested for being full, so fast must not be longer than slow. With
// lengths 1 and 2, volumes 10 and 30 have means 30 and 20, which gives 50.
Series ref_volume_oscillator(const std::vector<Candle>& bars, std::size_t fast, std::size_t slow) {
    Series out;
    Ref::Win f(fast, 16 * fast), s(slow, 16 * slow);
    for (const Candle& c : bars) {
        f.push(c.volume);
        s.push(c.volume);
        if (!s.full()) {
            out.push_back(std::nullopt);
            continue;
        }
        double fm = f.sum / static_cast<double>(fast), sm = s.sum / static_cast<double>(slow);
        out.push_back(sm == 0.0 ? 0.0 : ((fm - sm) * 100.0) / sm);
    }
    return out;
}

// Offset 0 on positive times: the day is t / kDay, the hour (t % kDay) / kHour.
Series ref_session_range(const std::vector<Candle>& bars) {
    Series out;
    int64_t day = -1;
    double hi[3], lo[3];
    for (const Candle& c : bars) {
        if (c.time / kDay != day) {
            day = c.time / kDay;
            // A high below the low marks a block that has had no bar yet today. The result line
            // relies on this to give 0 and not an infinite range.
            for (int k = 0; k < 3; ++k) hi[k] = -kInf, lo[k] = kInf;
        }
        // Splits the day into three blocks of eight hours: hours 0 to 7 are block 0, 8 to 15 block
        // 1 and 16 to 23 block 2. Only block 0 is returned.
        int k = static_cast<int>((c.time % kDay) / kHour) / 8;
        hi[k] = std::max(hi[k], c.high);
        lo[k] = std::min(lo[k], c.low);
        out.push_back(hi[0] >= lo[0] ? hi[0] - lo[0] : 0.0);
    }
    return out;
}

Series ref_session_vwap(const std::vector<Candle>& bars) {
    Series out;
    int64_t day = -1;
    double pv = 0.0, v = 0.0;
    for (const Candle& c : bars) {
        // Both sums must restart together when the day changes, or the price would mix volume from
        // two days.
        if (c.time / kDay != day) day = c.time / kDay, pv = 0.0, v = 0.0;
        pv = c.volume * Ref::typical(c) + pv;
        v = c.volume + v;
        // Until the day has seen some volume, the bar's own typical price stands in for the
        // average.
        out.push_back(v > 0.0 ? pv / v : Ref::typical(c));
    }
    return out;
}

// The fixture starts on 2024-01-25: day of month and month length by walking
// the days of 2024 (a leap year).
Series ref_turn_of_month(const std::vector<Candle>& bars, int first, int last) {
    // February has 29 days here, so this table fits 2024 only.
    const int dim[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t day0 = bars.front().time / kDay;
    // Day of month and zero-based month for a day number, counted on from the 25th. Seven days
    // later the count is 32, and taking off January's 31 gives 1 February. It holds only if the
    // first bar falls on 25 January.
    auto date = [&](int64_t day) {
        int m = 0, d = 25 + static_cast<int>(day - day0);
        while (d > dim[m]) d -= dim[m], ++m;
        return std::pair<int, int>{m, d};
    };
    Series out;
    int64_t day = -1;
    std::optional<double> prior;
    double last_close = 0.0, sum = 0.0;
    int count = 0;
    for (const Candle& c : bars) {
        int64_t today = c.time / kDay;
        // The first bar of a new day settles the day before it. `day` and `last_close` still
        // describe that finished day here, so they may be overwritten only after this block.
        if (day >= 0 && today != day) {
            auto [m, d] = date(day);
            // With last 3, a month of 31 days counts from day 29 on. The limit can't drop below 0,
            // so asking for more last days than the month has counts all of them. Without an
            // earlier close there is no return.
            if (prior && (d <= first || d > std::max(dim[m] - last, 0))) {
                sum = (*prior == 0.0 ? 0.0 : last_close / *prior - 1.0) + sum;
                ++count;
            }
            // Set for every finished day, counted or not, because the next return always starts
            // from the close of the day before it.
            prior = last_close;
        }
        day = today;
        last_close = c.close;
        out.push_back(count > 0 ? std::optional<double>(sum / count) : std::nullopt);
    }
    return out;
}

// The fixture: bars every six hours from 2024-01-25 (UTC), over the month
// ends of January to April (the 2024 leap day included).
std::vector<Candle> month_end_fixture() {
    // 420 bars at four a day make 105 days. The values come from fixed formulas, so every run sees
    // the same bars.
    std::vector<Candle> bars;
    const int64_t start = 19747LL * kDay;  // 2024-01-25
    double close = 100.0;
    for (int i = 0; i < 420; ++i) {
        double t = i;
        double open = close;
        // Every ninth bar closes where it opened, which gives the repeated closes that the rules
        // for unchanged prices need.
        close = i % 9 == 4 ? open : 100.0 + 8.0 * std::sin(t * 0.31) + 3.0 * std::cos(t * 0.07) + (i % 5) * 0.25;
        double high = std::max(open, close) + (i % 4) * 0.5;
        double low = std::min(open, close) - (i % 3) * 0.4;
        // No volume on one bar in eleven, otherwise at least 700, so the zero-volume branches are
        // reached again and again without emptying a long window.
        double volume = i % 11 == 3 ? 0.0 : 1000.0 + 300.0 * std::sin(t * 0.5) + (i % 7) * 40.0;
        // Only `close` carries over to the next bar, as its open, so flattening this one leaves no
        // break in the prices.
        if (i % 13 == 6) high = low = open = close;  // a flat bar
        bars.push_back(bar(open, high, low, close, volume, start + i * 6 * kHour));
    }
    return bars;
}

TEST(VolumeTypes, MatchIndependentDerivationsBitForBit) {
    // The same bars go to the references and to the indicators, and each reference series is
    // computed before any indicator runs.
    const std::vector<Candle> bars = month_end_fixture();
    struct Case {
        const char* name;
        std::vector<double> params;
        Series expected;
    };
    const Case cases[] = {
        {"Mfi", {14}, ref_mfi(bars, 14)},
        {"Mfi", {1}, ref_mfi(bars, 1)},
        {"ChaikinMoneyFlow", {20}, ref_cmf(bars, 20)},
        {"TwiggsMoneyFlow", {21}, ref_twiggs(bars, 21)},
        {"Kvo", {5, 13}, ref_kvo(bars, 5, 13)},
        {"DemandIndex", {10}, ref_demand(bars, 10)},
        {"AdOscillator", {}, ref_ad_oscillator(bars)},
        {"ChaikinOscillator", {3, 10}, ref_chaikin_osc(bars, 3, 10)},
        {"VolumeRsi", {14}, ref_volume_rsi(bars, 14)},
        {"BetterVolume", {7}, ref_better_volume(bars, 7)},
        {"BetterVolume", {1}, ref_better_volume(bars, 1)},
        {"RollingVwap", {9}, ref_rolling_vwap(bars, 9)},
        {"EaseOfMovement", {14}, ref_ease(bars, 14)},
        {"Vzo", {14}, ref_vzo(bars, 14)},
        {"VolumeOscillator", {5, 20}, ref_volume_oscillator(bars, 5, 20)},
        {"SessionRange", {0}, ref_session_range(bars)},
        {"SessionVwap", {0}, ref_session_vwap(bars)},
        {"TurnOfMonth", {2, 3, 0}, ref_turn_of_month(bars, 2, 3)},
        {"TurnOfMonth", {1, 0, 0}, ref_turn_of_month(bars, 1, 0)},
    };
    for (const Case& c : cases) {
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        Series got = run(*ind, bars);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(got.size(), c.expected.size());
        // More than 300 of the 420 bars must carry a value. Otherwise two series that are both
        // nearly empty would count as a match.
        EXPECT_GT(std::count_if(got.begin(), got.end(), [](const auto& v) { return v.has_value(); }), 300);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].has_value(), c.expected[i].has_value()) << "bar " << i;
            if (got[i]) {
                // Equality is exact, so a reference has to use the same order of operations as the
                // indicator. Regrouping a sum in either one, even if the algebra is the same, can
                // make this fail.
                ASSERT_EQ(*got[i], *c.expected[i]) << "bar " << i;  // bit for bit
            }
        }
    }
}

}  // namespace
}  // namespace zorvik
