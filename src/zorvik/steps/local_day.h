// The local-day rule of every type that works by calendar day or hour of the
// day: a candle's millisecond time, plus a minute offset, to local seconds,
// a day number, a proleptic Gregorian date and an hour of the day.
//
// local seconds = floor(time / 1000) + offset_minutes * 60 (division
// rounding toward negative infinity, so -1 ms is the last second of
// 1969-12-31); day number = floor(local seconds / 86400), day 0 being
// 1970-01-01. A negative offset moves the day boundary later in UTC (-300
// puts it at 05:00 UTC). Every i64 time and i32 offset is exact: nothing
// overflows.
#pragma once

#include <cstdint>

namespace zorvik {

struct CivilDate {
    int64_t year = 1970;
    uint32_t month = 1;  // 1..12
    uint32_t day = 1;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

inline int64_t local_seconds(int64_t time_ms, int32_t offset_minutes) {
    return floor_div(time_ms, 1000) + static_cast<int64_t>(offset_minutes) * 60;
}

inline int64_t local_day_number(int64_t time_ms, int32_t offset_minutes) {
    return floor_div(local_seconds(time_ms, offset_minutes), 86400);
}

// Whether some i64 time falls on local day `day` (the day numbers are
// monotonic in the time): a day restored from saved bytes is one of these.
inline bool is_local_day(int64_t day, int32_t offset_minutes) {
    return day >= local_day_number(INT64_MIN, offset_minutes) && day <= local_day_number(INT64_MAX, offset_minutes);
}

// Second of the local day, 0..86399.
inline int64_t local_second_of_day(int64_t time_ms, int32_t offset_minutes) {
    int64_t s = local_seconds(time_ms, offset_minutes);
    return s - floor_div(s, 86400) * 86400;
}

// Hour of the local day, 0..23.
inline uint32_t local_hour(int64_t time_ms, int32_t offset_minutes) {
    return static_cast<uint32_t>(local_second_of_day(time_ms, offset_minutes) / 3600);
}

// Proleptic Gregorian date of a day number (0 = 1970-01-01), by 400-year
// eras of 146097 days counted from 0000-03-01.
inline CivilDate civil_from_days(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;                                    // 0..146096
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // 0..365
    const int64_t mp = (5 * doy + 2) / 153;                                  // 0..11, March first
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), static_cast<uint32_t>(month),
                     static_cast<uint32_t>(day)};
}

inline CivilDate local_civil_date(int64_t time_ms, int32_t offset_minutes) {
    return civil_from_days(local_day_number(time_ms, offset_minutes));
}

// Gregorian leap years: divisible by 4 and not by 100, or divisible by 400.
inline bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days in `month` (1..12) of `year`.
inline uint32_t days_in_month(int64_t year, uint32_t month) {
    constexpr uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

}  // namespace zorvik
