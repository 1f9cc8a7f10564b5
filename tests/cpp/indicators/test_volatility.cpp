// True range and range averages, range-based and return-based volatility,
// volatility of volatility, and the local-day rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "series_helpers.h"
#include "bar_walk.h"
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
    EXPECT_EQ(step(*tr, bar(9, 10, 8, 10)), 2.0);      // first bar: high - low
    EXPECT_EQ(step(*tr, bar(13, 14, 12, 13)), 4.0);    // gap above the close 10
    EXPECT_EQ(step(*tr, bar(10, 11, 5.5, 6)), 7.5);    // low far below 13

    auto atr = make("Atr", {3});
    EXPECT_FALSE(step(*atr, bar(9, 10, 8, 10)));  // tr 2
    EXPECT_FALSE(step(*atr, bar(13, 14, 12, 13)));  // tr 4
    EXPECT_EQ(step(*atr, bar(10, 11, 5.5, 6)), 13.5 / 3.0);  // tr 7.5
    EXPECT_EQ(step(*atr, bar(6, 7, 6, 7)), std::fma(13.5 / 3.0, 2.0, 1.0) * (1.0 / 3.0));  // tr 1
}

}  // namespace range_values

}  // namespace
}  // namespace zorvik
