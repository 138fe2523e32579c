// The output trace record: a 240-byte header at the byte positions of the SEG-Y trace header, in native
// byte order, followed by the samples as native 32-bit floats. The header is assembled here; the samples
// are decoded straight into the output buffer behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr std::size_t trace_header_bytes = 240;
inline constexpr std::size_t max_trace_samples = 65535;

// The header. Only the members of trace_record_fields are ever set; the bytes between them stay zero.
struct trace_record {
    std::uint8_t unused_1_8[8];
    std::int32_t field_record_number;
    std::int32_t field_trace_number;
    std::uint8_t unused_17_28[12];
    std::int16_t trace_id_code;
    std::uint8_t unused_31_108[78];
    std::int16_t delay_time;  // milliseconds
    std::uint8_t unused_111_114[4];
    std::uint16_t num_samples;
    std::int16_t sample_interval;  // microseconds
    std::uint8_t unused_119_156[38];
    std::int16_t year_recorded;
    std::int16_t day_of_year;
    std::int16_t hour_of_day;
    std::int16_t minute_of_hour;
    std::int16_t second_of_minute;
    std::uint8_t unused_167_240[74];
};

// One field of the header: its name (the member's), first byte number (1-based, as SEG-Y numbers them),
// width in bytes, signedness, where the member sits in trace_record, and what it holds, as the SEG-Y
// textual header describes it (null for a field described with the one before it).
struct trace_record_field {
    const char* name;
    int first_byte;
    int width;
    bool is_signed;
    std::size_t offset;
    const char* description;
};

// clang-format off
#define VARNOCK_TRACE_FIELD(member, first, description)                                                  \
    trace_record_field{#member, first, sizeof(trace_record::member),                                     \
                       std::is_signed_v<decltype(trace_record::member)>, offsetof(trace_record, member), \
                       description}
// clang-format on

// Every field of the header, in byte order. A field added here (and as a member) reaches the records,
// the SEG-Y trace header and the SEG-Y textual header's list of fields without a change to their writers.
inline constexpr trace_record_field trace_record_fields[] = {
    VARNOCK_TRACE_FIELD(field_record_number, 9, "FIELD RECORD NUMBER"),
    VARNOCK_TRACE_FIELD(field_trace_number, 13, "FIELD TRACE NUMBER"),
    VARNOCK_TRACE_FIELD(trace_id_code, 29, "TRACE IDENTIFICATION CODE"),
    VARNOCK_TRACE_FIELD(delay_time, 109, "DELAY RECORDING TIME, MS"),
    VARNOCK_TRACE_FIELD(num_samples, 115, "NUMBER OF SAMPLES"),
    VARNOCK_TRACE_FIELD(sample_interval, 117, "SAMPLE INTERVAL, US"),
    VARNOCK_TRACE_FIELD(year_recorded, 157, "YEAR, DAY OF YEAR, HOUR, MINUTE AND SECOND OF THE SHOT"),
    VARNOCK_TRACE_FIELD(day_of_year, 159, nullptr),
    VARNOCK_TRACE_FIELD(hour_of_day, 161, nullptr),
    VARNOCK_TRACE_FIELD(minute_of_hour, 163, nullptr),
    VARNOCK_TRACE_FIELD(second_of_minute, 165, nullptr),
};
#undef VARNOCK_TRACE_FIELD

// Each member sits at its byte number (offset = byte number - 1), the fields follow one another without
// overlapping, and the header has no padding.
consteval bool fields_at_their_bytes() {
    int next_free_byte = 1;
    for (const trace_record_field& field : trace_record_fields) {
        if (field.offset != static_cast<std::size_t>(field.first_byte - 1)) return false;
        if (field.first_byte < next_free_byte) return false;
        next_free_byte = field.first_byte + field.width;
    }
    return next_free_byte <= static_cast<int>(trace_header_bytes) + 1;
}
static_assert(fields_at_their_bytes());
static_assert(sizeof(trace_record) == trace_header_bytes && std::is_trivially_copyable_v<trace_record>);
static_assert(sizeof(float) == 4);

// The longest record: the header and max_trace_samples samples.
inline constexpr std::size_t max_trace_record_bytes = trace_header_bytes + 4 * max_trace_samples;
