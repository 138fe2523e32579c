// Calendar arithmetic of the writer's expectations: UTC times as year, day of the year, hour, minute and
// second, to and from seconds since 1970-01-01 (proleptic Gregorian, no leap seconds).
#pragma once

#include <cstdint>

namespace segd_writer {

struct calendar_time {
    std::int64_t year = 1970, day = 1, hour = 0, minute = 0, second = 0;  // day of the year, from 1
};

// Days from 1970-01-01 to the first of January of `year`.
inline std::int64_t days_to_year(std::int64_t year) {
    const auto leap_days_before = [](std::int64_t y) { return y / 4 - y / 100 + y / 400; };
    return 365 * (year - 1970) + leap_days_before(year - 1) - leap_days_before(1969);
}

inline std::int64_t posix_seconds(const calendar_time& t) {
    return (days_to_year(t.year) + t.day - 1) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

inline calendar_time calendar_of(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, 86400), in_day = seconds - days * 86400;
    std::int64_t year = 1970 + floor_div(days, 366);
    while (days_to_year(year + 1) <= days) ++year;
    return {year, days - days_to_year(year) + 1, in_day / 3600, in_day / 60 % 60, in_day % 60};
}

}  // namespace segd_writer
