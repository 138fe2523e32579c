// The times of trace records: a trace time to the second moved on by a number of seconds, and the time
// and delay of a trace's piece, which starts some samples after the trace.
#pragma once

#include <cstdint>

#include "app/record_output.hpp"

// A time to the second from POSIX seconds (UTC, proleptic Gregorian), and back.
trace_time trace_time_of(std::int64_t posix_seconds);
std::int64_t posix_seconds_of(const trace_time& t);

// The time and delay of a record whose first sample lies `microseconds` after the second of `time`: the
// second in which that sample falls, and the milliseconds from it to the sample (rounded down).
void place_first_sample(trace_identity& trace, std::int64_t microseconds);
