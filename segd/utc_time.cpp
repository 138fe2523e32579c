// Civil calendar arithmetic on days since 1970 (proleptic Gregorian), and the leap second table.
#include "segd/utc_time.hpp"

#include <iterator>

namespace {

constexpr std::int64_t us_per_second = 1000000;
constexpr std::int64_t seconds_per_day = 86400;

// Days from 1970-01-01 to the first of January of `year`.
std::int64_t days_before_year(std::int64_t year) {
    const std::int64_t y = year - 1;
    return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

// Floor division, for instants before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// GPS - UTC from the UTC date given (as days since 1970): each row the offset in force from that day on.
struct leap_step {
    std::int64_t utc_day;
    int offset;
};

// Days since 1970 of the first of January or July of a year from 1970 to 2099.
constexpr std::int64_t day_of(int year, int month) {
    return (year - 1970) * 365 + (year - 1969) / 4 + (month == 7 ? 181 + (year % 4 == 0) : 0);
}

constexpr leap_step leap_steps[] = {
    {day_of(1981, 7), 1},  {day_of(1982, 7), 2},  {day_of(1983, 7), 3},  {day_of(1985, 7), 4},
    {day_of(1988, 1), 5},  {day_of(1990, 1), 6},  {day_of(1991, 1), 7},  {day_of(1992, 7), 8},
    {day_of(1993, 7), 9},  {day_of(1994, 7), 10}, {day_of(1996, 1), 11}, {day_of(1997, 7), 12},
    {day_of(1999, 1), 13}, {day_of(2006, 1), 14}, {day_of(2009, 1), 15}, {day_of(2012, 7), 16},
    {day_of(2015, 7), 17}, {day_of(2017, 1), 18},
};
static_assert(day_of(2017, 1) == 17167 && day_of(1981, 7) == 4199 && day_of(2012, 7) == 15522);

}  // namespace

int gps_leap_seconds(std::int64_t gps_us) {
    // The GPS instant on the Unix axis, compared with each step's UTC midnight plus its own offset: the
    // GPS clock reads that when the step comes into force.
    const std::int64_t gps_on_unix_axis = gps_us + gps_epoch_unix_seconds * us_per_second;
    for (auto step = std::rbegin(leap_steps); step != std::rend(leap_steps); ++step) {
        if (gps_on_unix_axis >= (step->utc_day * seconds_per_day + step->offset) * us_per_second)
            return step->offset;
    }
    return 0;
}

std::int64_t gps_to_unix_us(std::int64_t gps_us) {
    return gps_us + (gps_epoch_unix_seconds - gps_leap_seconds(gps_us)) * us_per_second;
}

utc_instant utc_of_timestamp(std::int64_t timestamp) {
    const std::int64_t unix_us = gps_to_unix_us(timestamp);
    const std::int64_t seconds = floor_div(unix_us, us_per_second);
    return {seconds, unix_us - seconds * us_per_second};
}

std::int64_t unix_us_of(const calendar_time& t) {
    const std::int64_t days = days_before_year(t.year) + t.day_of_year - 1;
    const std::int64_t seconds =
        days * seconds_per_day + std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
    return seconds * us_per_second + t.microsecond;
}

namespace {

struct day_date {
    int year = 1970;
    int day_of_year = 1;
};

day_date date_of(std::int64_t days) {
    // Years that begin on the first of March, in 400-year eras (146097 days) from 0000-03-01, so that the
    // leap day ends a year: constant time for any date.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t from_march = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t march_year = year_of_era + era * 400;
    constexpr int march_to_december = 306;  // days from the first of March to the first of January
    if (from_march >= march_to_december)
        return {static_cast<int>(march_year + 1), static_cast<int>(from_march - march_to_december + 1)};
    const bool leap = (march_year % 4 == 0 && march_year % 100 != 0) || march_year % 400 == 0;
    return {static_cast<int>(march_year), static_cast<int>(from_march + 59 + leap + 1)};
}

}  // namespace

calendar_time calendar_of(std::int64_t unix_us) {
    const std::int64_t seconds = floor_div(unix_us, us_per_second);
    const std::int64_t days = floor_div(seconds, seconds_per_day);
    const std::int64_t in_day = seconds - days * seconds_per_day;
    // The traces of a conversion, asked for one after another, mostly fall on one day: its date is kept
    // (per thread, for the readers that convert in threads of their own).
    thread_local std::int64_t dated_day = 0;
    thread_local day_date date;
    if (days != dated_day) {
        date = date_of(days);
        dated_day = days;
    }
    calendar_time t;
    t.year = date.year;
    t.day_of_year = date.day_of_year;
    t.hour = static_cast<int>(in_day / 3600);
    t.minute = static_cast<int>(in_day / 60 % 60);
    t.second = static_cast<int>(in_day % 60);
    t.microsecond = static_cast<int>(unix_us - seconds * us_per_second);
    return t;
}
