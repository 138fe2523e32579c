// The times of trace records, on the calendar of segd/utc_time.
#include "app/trace_time.hpp"

#include "segd/utc_time.hpp"

namespace {

// Moves a trace time by converting it to POSIX seconds, adding whole seconds and converting back,
// so carries over minutes, days and years fall to the calendar functions.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

trace_time trace_time_of(std::int64_t posix_seconds) {
    const calendar_time c = calendar_of(posix_seconds * 1000000);
    return {
        .year = c.year, .day_of_year = c.day_of_year, .hour = c.hour, .minute = c.minute, .second = c.second};
}

std::int64_t posix_seconds_of(const trace_time& t) {
    return unix_us_of({t.year, t.day_of_year, t.hour, t.minute, t.second, 0}) / 1000000;
}

void place_first_sample(trace_identity& trace, std::int64_t microseconds) {
    // Rounding down keeps the remainder within 0 to 999999 for negative offsets too: -1 gives
    // second -1 and a delay of 999 ms.
    const std::int64_t seconds = floor_div(microseconds, 1000000);
    trace.time = trace_time_of(posix_seconds_of(trace.time) + seconds);
    trace.delay_time = static_cast<std::int16_t>((microseconds - seconds * 1000000) / 1000);
}
