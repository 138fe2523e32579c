// The output trace record: a 240-byte header at the byte positions of the SEG-Y trace header, in native
// byte order, followed by the samples as native 32-bit floats. The header is assembled here; the samples
// are decoded straight into the output buffer behind it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t trace_header_bytes = 240;
inline constexpr std::size_t max_trace_samples = 65535;

// The header. Only the named fields are ever set; the unused_* ranges (named by their SEG-Y byte numbers)
// stay zero.
struct trace_record {
    std::uint8_t unused_1_8[8];
    std::int32_t field_record_number;  // bytes 9-12
    std::int32_t field_trace_number;   // bytes 13-16
    std::uint8_t unused_17_28[12];
    std::int16_t trace_id_code;  // bytes 29-30
    std::uint8_t unused_31_108[78];
    std::int16_t delay_time;  // bytes 109-110, milliseconds
    std::uint8_t unused_111_114[4];
    std::uint16_t num_samples;     // bytes 115-116
    std::int16_t sample_interval;  // bytes 117-118, microseconds
    std::uint8_t unused_119_156[38];
    std::int16_t year_recorded;     // bytes 157-158
    std::int16_t day_of_year;       // bytes 159-160
    std::int16_t hour_of_day;       // bytes 161-162
    std::int16_t minute_of_hour;    // bytes 163-164
    std::int16_t second_of_minute;  // bytes 165-166
    std::uint8_t unused_167_240[74];
};

// The header must sit at its SEG-Y byte positions (offset = byte number - 1) with no padding anywhere.
static_assert(offsetof(trace_record, field_record_number) == 9 - 1);
static_assert(offsetof(trace_record, field_trace_number) == 13 - 1);
static_assert(offsetof(trace_record, trace_id_code) == 29 - 1);
static_assert(offsetof(trace_record, delay_time) == 109 - 1);
static_assert(offsetof(trace_record, num_samples) == 115 - 1);
static_assert(offsetof(trace_record, sample_interval) == 117 - 1);
static_assert(offsetof(trace_record, year_recorded) == 157 - 1);
static_assert(offsetof(trace_record, day_of_year) == 159 - 1);
static_assert(offsetof(trace_record, hour_of_day) == 161 - 1);
static_assert(offsetof(trace_record, minute_of_hour) == 163 - 1);
static_assert(offsetof(trace_record, second_of_minute) == 165 - 1);
static_assert(sizeof(trace_record) == trace_header_bytes);
static_assert(sizeof(float) == 4);

// The longest record: the header and max_trace_samples samples.
inline constexpr std::size_t max_trace_record_bytes = trace_header_bytes + 4 * max_trace_samples;

// The one record header of the run, assembled in place for every trace and never cleared.
inline trace_record tr;
