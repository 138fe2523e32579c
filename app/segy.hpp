// SEG-Y revision 2.0 output in one pass, with no seeking back: the 3200-byte EBCDIC textual header and the
// 400-byte binary header go out before the first trace, once the traces of its record, held back until
// then, have shown what they describe; then every trace is a 240-byte trace header built from the trace
// record's header and the trace's attributes placed by a map (with trace header extension 1 after it when
// asked for), followed by its samples. Every number is
// big-endian; the samples already are when they reach this module, decoded so into the output buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
using segy_trace_header = std::array<std::uint8_t, trace_header_bytes>;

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

// The SEG-Y file being written on standard output.
struct segy_file {
    segy_run_description run;
    attribute_map map = default_attribute_map();
    bool extension_1 = false;  // every trace header followed by trace header extension 1
    bool headers_written = false;
    std::uint32_t traces_written = 0;
    std::int16_t sample_interval = 0;  // of the binary header, microseconds
    int shot_warned = 0;               // the last shot reported for a sample interval of its own
    int ensemble_shot = 0;             // the shot of the last ensemble number given
    std::int64_t ensemble_number = 0;
    // The traces of the first record, held back until its end so that the file headers can describe it.
    segy_first_record first;
    std::unique_ptr<unsigned char[]> held;
    std::size_t held_bytes = 0;
    unsigned char* room = nullptr;  // of the next trace
};

// EBCDIC (code page 037) of a character. Every byte outside printable ASCII, and the five characters that
// EBCDIC code pages place differently (! [ ] ^ |), become '?'.
std::uint8_t to_ebcdic(char ascii);

// The file headers as they are written; first is null when no trace is written.
segy_textual_header make_segy_textual_header(const segy_run_description& run, const attribute_map& map,
                                             bool extension_1, const segy_first_record* first);
segy_binary_header make_segy_binary_header(const segy_run_description& run, const segy_first_record* first,
                                           bool aux, bool extension_1);
// The trace header of a record: the record's fields and SEG-Y's own numbers (attributes are placed by a map
// afterwards).
segy_trace_header make_segy_trace_header(const trace_record& record, segy_trace_numbers numbers);
// The same, written at `header` (240 bytes).
void put_segy_trace_header(const trace_record& record, segy_trace_numbers numbers, std::uint8_t* header);
// Trace header extension 1 of a trace with these numbers, fields and attributes.
segy_trace_header make_segy_trace_extension_1(const trace_record& record, const segy_trace_numbers& numbers,
                                              const trace_attributes& attributes);

// Swaps native samples into big-endian ones in place (nothing to do on a big-endian host): for samples
// that the run changes after decoding, as gain does.
void samples_to_big_endian(float* samples, int count);

// Room for the next trace: its headers, then its samples at the returned room + segy_headers_of_trace.
unsigned char* reserve_segy_trace(segy_file& file);
std::size_t segy_headers_of_trace(const segy_file& file);

// Writes the next trace of the file, whose samples, big-endian already, were decoded at the room
// reserve_segy_trace gave: its trace header made from `header` and placed attributes, and with
// extension_1 the extension. The traces of the file's first record are held back, and go out after the
// file headers once a trace of another shot comes, the file ends, or they reach hold_limit bytes. A trace
// of shot_number whose sample interval is not the binary header's gets one warning for its shot.
void commit_segy_trace(segy_file& file, const segy_shot_description& shot, int shot_number,
                       const trace_record& header, const trace_attributes& attributes);
// Enough for the whole record of a node's recording; a larger first record is described by its first
// traces. The one copy of the traces held costs a run no more than a few milliseconds.
inline constexpr std::size_t segy_hold_limit = std::size_t{4} << 20;

// Ends the file: a run that wrote no trace leaves the two file headers alone.
void finish_segy_file(segy_file& file);
