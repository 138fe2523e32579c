// Calendar arithmetic for trace records.
#include "app/trace_time.hpp"

namespace {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days from 1970-01-01 to the first of January of `year`.
constexpr std::int64_t days_to_year(std::int64_t year) {
    const auto leap_days_before = [](std::int64_t y) {
        return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
    };
    return 365 * (year - 1970) + leap_days_before(year - 1) - leap_days_before(1969);
}
static_assert(days_to_year(2024) == 19723 && days_to_year(1970) == 0 && days_to_year(1969) == -365);

}  // namespace

trace_time trace_time_of(std::int64_t posix_seconds) {
    const std::int64_t days = floor_div(posix_seconds, 86400), in_day = posix_seconds - days * 86400;
    std::int64_t year = 1970 + floor_div(days, 366);
    while (days_to_year(year + 1) <= days) ++year;
    return {.year = static_cast<int>(year),
            .day_of_year = static_cast<int>(days - days_to_year(year) + 1),
            .hour = static_cast<int>(in_day / 3600),
            .minute = static_cast<int>(in_day / 60 % 60),
            .second = static_cast<int>(in_day % 60)};
}

std::int64_t posix_seconds_of(const trace_time& t) {
    return (days_to_year(t.year) + t.day_of_year - 1) * 86400 + std::int64_t{t.hour} * 3600 + t.minute * 60 +
           t.second;
}

void place_first_sample(trace_identity& trace, std::int64_t microseconds) {
    const std::int64_t seconds = floor_div(microseconds, 1000000);
    trace.time = trace_time_of(posix_seconds_of(trace.time) + seconds);
    trace.delay_time = static_cast<std::int16_t>((microseconds - seconds * 1000000) / 1000);
}
