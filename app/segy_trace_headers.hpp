// The 240-byte SEG-Y trace header of a trace and its trace header extension 1: the trace record's fields
// at their byte positions, SEG-Y's own numbering of the trace, every number big-endian. The attributes that
// a map places come afterwards (app/attribute_map.hpp).
#pragma once

#include <array>
#include <cstdint>

#include "app/trace_record.hpp"
#include "segd/trace_attributes.hpp"

using segy_trace_header = std::array<std::uint8_t, trace_header_bytes>;

// The SEG-Y trace header's own fields beside the trace record's, all 4 bytes wide: the trace's sequence
// number in the file (as in the line), its ensemble and its number within the ensemble.
enum class segy_value { sequence_number, ensemble_number, ensemble_trace_number };
struct segy_own_field {
    int first_byte;
    segy_value value;
    const char* description;
};
inline constexpr int segy_own_field_width = 4;
inline constexpr segy_own_field segy_own_fields[] = {
    {1, segy_value::sequence_number, "TRACE SEQUENCE NUMBER IN LINE"},
    {5, segy_value::sequence_number, "TRACE SEQUENCE NUMBER IN FILE"},
    {21, segy_value::ensemble_number, "ENSEMBLE NUMBER (BELOW)"},
    {25, segy_value::ensemble_trace_number, "TRACE NUMBER IN THE RECORD"},
};

// The numbers of a trace that SEG-Y gives it.
struct segy_trace_numbers {
    std::uint32_t sequence_number = 0;  // from 1 in the file
    // A shot's field record number, or one more than the previous shot's ensemble when that is not less.
    std::int32_t ensemble_number = 0;
    std::int32_t ensemble_trace_number = 0;  // the trace's number unique in its record
};

// Stores the low `width` bytes of value, most significant first; negative fields keep their two's
// complement bits.
inline void put_big_endian(std::uint8_t* at, int width, std::uint64_t value) {
    for (int k = width; k-- > 0; value >>= 8) at[k] = static_cast<std::uint8_t>(value);
}

// The trace header of a record: the record's fields and SEG-Y's own numbers (attributes are placed by a map
// afterwards).
segy_trace_header make_segy_trace_header(const trace_record& record, segy_trace_numbers numbers);
// The same, written at `header` (240 bytes).
void put_segy_trace_header(const trace_record& record, segy_trace_numbers numbers, std::uint8_t* header);
// Trace header extension 1 of a trace with these numbers, fields and attributes.
segy_trace_header make_segy_trace_extension_1(const trace_record& record, const segy_trace_numbers& numbers,
                                              const trace_attributes& attributes);
