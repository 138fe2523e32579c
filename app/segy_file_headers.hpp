// The SEG-Y file headers, written once before the first trace: the 3200-byte EBCDIC textual header, which
// tells of the run, its attribute map and its first record, and the 400-byte binary header. Every number is
// big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/attribute_map.hpp"
#include "app/trace_record.hpp"
#include "geometry/sps_tables.hpp"
#include "segd/trace_attributes.hpp"

inline constexpr std::size_t segy_textual_header_bytes = 3200;
inline constexpr std::size_t segy_binary_header_bytes = 400;
inline constexpr std::size_t segy_file_header_bytes = segy_textual_header_bytes + segy_binary_header_bytes;

using segy_textual_header = std::array<std::uint8_t, segy_textual_header_bytes>;
using segy_binary_header = std::array<std::uint8_t, segy_binary_header_bytes>;

// What the textual header tells of the run: its input and the parameters that change the data.
struct segy_run_description {
    const char* input = "-";  // the tape parameter; "-" is standard input
    bool block_mode = true;
    int gain = 0;
    int aux = 0;
    int ns = 0;
    int ptmin = 1;
    int ptmax = 0;
    const sps_tables* geometry = nullptr;  // the SPS files merged, with sps=
};

// What the textual header tells of the shot of the first trace, beyond the trace record's own fields.
struct segy_shot_description {
    std::uint8_t segd_revision[2] = {};  // general header block 2, bytes 11-12; zeros without that block
    std::uint8_t manufacturer_code = 0;  // general header block 1, byte 17: two BCD digits
    std::uint16_t format_code = 0;       // BCD digits read as hexadecimal digits: 0x8058 is format 8058
    recorder_layout layout = recorder_layout::standard;
    int channel_sets = 0;  // per scan type
    std::int64_t seismic_traces = 0;
    std::int64_t auxiliary_traces = 0;
    int record_length_ms = 0;
};

// The first record of the file, as far as its traces held back for the file headers show it.
struct segy_first_record {
    segy_shot_description shot;
    trace_record first_trace{};
    trace_attributes first_attributes{};
    std::int64_t traces = 0;
    bool whole = true;  // false when the traces held back stopped short of the record's end
    std::int64_t earliest_us = 0, latest_us = 0;  // of the first samples
    std::optional<double> lowest_line, highest_line, lowest_point, highest_point;
};

// EBCDIC (code page 037) of a character. Every byte outside printable ASCII, and the five characters that
// EBCDIC code pages place differently (! [ ] ^ |), become '?'.
std::uint8_t to_ebcdic(char ascii);

// The file headers as they are written; first is null when no trace is written.
segy_textual_header make_segy_textual_header(const segy_run_description& run, const attribute_map& map,
                                             bool extension_1, const segy_first_record* first);
segy_binary_header make_segy_binary_header(const segy_run_description& run, const segy_first_record* first,
                                           bool aux, bool extension_1);
