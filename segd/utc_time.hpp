// Instants of SEG-D records as microseconds since 1970-01-01T00:00:00 UTC (leap seconds not counted, as
// Unix time counts them), with the calendar fields that headers write and the GPS time scale that node
// recorders keep their clocks in.
#pragma once

#include <cstdint>

// The GPS time scale started at 1980-01-06T00:00:00 UTC and counts leap seconds, which UTC inserts.
inline constexpr std::int64_t gps_epoch_unix_seconds = 315964800;

// GPS minus UTC in seconds at a GPS instant (microseconds since the GPS epoch): 0 before the first leap
// second of 1981-07-01, 18 since 2017-01-01. A leap second added later needs a new row in the table.
int gps_leap_seconds(std::int64_t gps_us);

// A GPS instant (microseconds since the GPS epoch) as microseconds since 1970 UTC.
std::int64_t gps_to_unix_us(std::int64_t gps_us);

// A SEG-D timestamp (microseconds since the GPS epoch) as a POSIX time in UTC: whole seconds, leap
// seconds taken off, and the microseconds within that second.
struct utc_instant {
    std::int64_t posix_seconds;
    std::int64_t microseconds;
};
utc_instant utc_of_timestamp(std::int64_t timestamp);

// A moment named by its calendar fields: day 1 is the first of January.
struct calendar_time {
    int year = 1970;
    int day_of_year = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};

// Microseconds since 1970 of the calendar fields, which may run past their ranges (day 400 is in the next
// year, second 60 in the next minute).
std::int64_t unix_us_of(const calendar_time& t);
// The calendar fields of microseconds since 1970, each within its range.
calendar_time calendar_of(std::int64_t unix_us);
