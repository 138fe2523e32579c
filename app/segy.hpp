// SEG-Y revision 2.0 output in one pass, with no seeking back: the 3200-byte EBCDIC textual header and the
// 400-byte binary header go out just before the first trace, whose values they give; then every trace is a
// 240-byte trace header built from the trace record's header, followed by its samples. Every number is
// big-endian; the samples already are when they reach this module, decoded so into the output buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/trace_record.hpp"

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
};

// What the textual header tells of the shot of the first trace, beyond the trace record's own fields.
struct segy_shot_description {
    std::uint8_t segd_revision[2] = {};  // general header block 2, bytes 11-12; zeros without that block
    std::uint8_t manufacturer_code = 0;  // general header block 1, byte 17: two BCD digits
    std::uint16_t format_code = 0;       // BCD digits read as hexadecimal digits: 0x8058 is format 8058
};

// The SEG-Y file being written on standard output.
struct segy_file {
    segy_run_description run;
    bool headers_written = false;
    std::uint32_t traces_written = 0;
    std::int16_t sample_interval = 0;  // of the binary header, microseconds
    int shot_warned = 0;               // the last shot reported for a sample interval of its own
};

// EBCDIC (code page 037) of a character. Every byte outside printable ASCII, and the five characters that
// EBCDIC code pages place differently (! [ ] ^ |), become '?'.
std::uint8_t to_ebcdic(char ascii);

// The file headers as they are written; first_trace and its shot are null when no trace is written.
segy_textual_header make_segy_textual_header(const segy_run_description& run,
                                             const segy_shot_description* shot,
                                             const trace_record* first_trace);
segy_binary_header make_segy_binary_header(const trace_record* first_trace);
// The trace header of a record, the trace numbered sequence_number (from 1) in the line and in the file.
segy_trace_header make_segy_trace_header(const trace_record& record, std::uint32_t sequence_number);

// Swaps native samples into big-endian ones in place (nothing to do on a big-endian host): for samples
// that the run changes after decoding, as gain does.
void samples_to_big_endian(float* samples, int count);

// The room to reserve on standard output for the next trace: a whole trace record, and before the first
// trace the file headers as well.
std::size_t segy_trace_room(const segy_file& file);

// Lays out the next trace of the file in `room` (of segy_trace_room bytes), whose samples, big-endian
// already, were decoded at room + trace_header_bytes, and returns the bytes of room that hold it: the trace
// header made from `header`, and before the first trace the file headers, made from it and its shot. A
// trace of shot_number whose sample interval is not the binary header's gets one warning for its shot.
std::size_t lay_out_segy_trace(segy_file& file, const segy_shot_description& shot, int shot_number,
                               const trace_record& header, unsigned char* room);
// Ends the file: a run that wrote no trace leaves the two file headers alone.
void finish_segy_file(segy_file& file);
