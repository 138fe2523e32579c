// A SEG-D writer for tests and tools: lays out demultiplexed shot records from a plain description, as
// one byte stream or as tape blocks, and tells what a correct conversion of them must output.
//
// A description says what is written; the block counts of general header block 1 (and 2) follow from the
// sizes of its vectors. Every generated block can be overridden byte by byte afterwards (the `*_raw` maps,
// keyed by the SEG-D byte number counted from 1), and the opaque blocks are plain arrays, so hostile or
// odd records take one line more than sound ones. Descriptions that the fields cannot express (a count
// beyond its BCD digits without general header block 2, scan types of different sizes) throw
// std::invalid_argument.
//
//   shot s = simple_shot({.format_code = 0x8058, .channel_sets = 2, .traces_per_set = 3, .samples = 100});
//   s.traces[1].extensions = 2;
//   bytes input = shot_stream(s);                       // stream mode: all blocks back to back
//   tape blocks = shot_tape(s);                         // block mode: one block per record, a file mark
//   bytes output = expected_output(std::vector{s});     // the trace records varnock must write
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "segdgen/tape_file.hpp"

namespace segd_writer {

using block = std::array<std::uint8_t, 32>;
// Byte number (from 1) -> the byte written there in place of what the fields give.
using byte_overrides = std::map<int, std::uint8_t>;

inline constexpr std::size_t block_size = 32;
inline constexpr std::size_t trace_header_size = 20;
inline constexpr std::size_t trace_record_header_size = 240;

// ---- Samples ----

// Sample bytes together with the values a correct decoder gives for them (the SEG-D value rounded to the
// nearest float, an infinity beyond the float range, +0.0 for every zero).
struct encoded_samples {
    bytes data{};
    std::vector<float> values{};
};

// Encodes `wanted` in one of the nine demultiplexed formats (0x8015 ... 0x8058), each value as the
// representable value nearest to it, clamped to the format's range; or in the formats of revision 3:
// 0x8080 (the doubles as given, decoded to their nearest floats) and the little-endian 0x9036, 0x9038,
// 0x9058 and 0x9080 (as their 80xx twins with the bytes of each sample reversed). `sercel` writes the
// negatives of 0x8015, 0x8022 and 0x8024 in two's complement (as read after a Sercel record), otherwise in
// one's complement. 0x8015 is written in whole groups of four, the unused tail of the last group as zeros.
// Throws std::invalid_argument for another code or a not-a-number.
encoded_samples encode_samples(std::uint16_t format_code, std::span<const double> wanted,
                               bool sercel = false);

// ---- Shot records ----

// What follows general header block 1.
enum class header_layout {
    plain,    // nothing
    block_2,  // general header block 2, then `further_general_headers`
    sn358,    // the 64-byte Sercel SN358 extension
};

struct channel_set {
    std::uint16_t start_time = 0;                      // bytes 3-4, units of 2 ms
    std::uint16_t end_time = 0;                        // bytes 5-6, units of 2 ms
    std::array<std::uint8_t, 2> descale_multiplier{};  // bytes 7-8 as recorded
    unsigned channels = 0;                             // bytes 9-10, 4 BCD digits
    std::uint8_t channel_type = 0x10;                  // byte 11
    std::uint8_t sample_channel_gain = 0;              // byte 12: subscan exponent, channel gain
    byte_overrides raw{};  // over bytes 1-32 (1-2 are the scan type and set numbers)
};

struct scan_type {
    std::vector<channel_set> channel_sets{};  // as many in every scan type of a shot
    std::vector<block> sample_skew{};         // as many in every scan type of a shot
};

struct trace {
    unsigned scan_type = 1;     // byte 3, BCD
    unsigned channel_set = 1;   // byte 4, BCD
    unsigned trace_number = 1;  // bytes 5-6, 4 BCD digits
    // Byte 10: trace header extension blocks after the header; the first carries the sample count in
    // bytes 8-10, the others are zeros.
    unsigned extensions = 0;
    std::vector<double> samples{};  // wanted values, encoded in the shot's format
    // Sample bytes written as given instead of `samples`, with the values they stand for.
    std::optional<encoded_samples> raw_samples{};
    byte_overrides header_raw{};     // over the 20 header bytes
    byte_overrides extension_raw{};  // over the extension blocks, numbered on from 1 across all of them
};

struct shot {
    // General header block 1. The file number is written as 4 BCD digits, or as all ones with the 24-bit
    // expanded file number of block 2 (also in the trace headers: bytes 1-2 all ones, 18-20 the number).
    std::uint32_t file_number = 1;
    // Bytes 3-4, BCD digits as hexadecimal digits; the samples are encoded in it (for a code outside the
    // nine, override bytes 3-4 through gh1_raw).
    std::uint16_t format_code = 0x8058;
    // Encode samples as a reader that has seen a Sercel record decodes them; it never forgets one, so the
    // shots after a Sercel shot need this too.
    bool sercel = false;
    unsigned year = 24;  // two digits
    unsigned day = 123, hour = 12, minute = 34, second = 56;
    std::uint8_t manufacturer_code = 0;    // byte 17
    std::uint8_t base_scan_interval = 32;  // byte 23, sixteenths of a millisecond
    unsigned record_length = 0;            // R, bytes 26-27: 3 BCD digits; 1000 or more as all ones
    byte_overrides gh1_raw{};

    header_layout headers = header_layout::plain;
    // block_2: write as all ones in block 1 the file number, the channel sets per scan type, the extended
    // and external header counts and R, so that the reader takes them from block 2. Counts beyond their
    // digits are escaped this way whatever this says.
    bool escapes = false;
    std::array<std::uint8_t, 2> revision{1, 0};  // block 2 bytes 11-12
    std::uint32_t extended_record_length = 0;    // block 2 bytes 15-17, milliseconds
    byte_overrides gh2_raw{};
    std::vector<block> further_general_headers{};  // blocks 3 and later, after block 2
    unsigned sn358_record_length = 0;              // SN358 bytes 23-24, tenths of a second
    byte_overrides sn358_raw{};                    // over the 64 bytes of the SN358 extension

    std::vector<scan_type> scan_types{};
    std::vector<block> extended_headers{};
    std::vector<block> external_headers{};
    std::vector<trace> traces{};
    std::vector<block> trailers{};  // general trailer blocks; their count is in block 2 (bytes 13-14)
};

// Parts of a shot record. A trace is its header, its extension blocks and its samples; in block mode the
// last group of a 0x8015 trace stops after the samples it holds, so that the block length gives the
// trace's true count (the reader consumes whole groups only from a stream).
enum class record_form { stream, block };
bytes header_record(const shot& s);
bytes trace_bytes(const shot& s, const trace& t, record_form form);
bytes trailer_bytes(const shot& s);

// Stream mode: the shot's blocks back to back; several shots follow one another.
bytes shot_stream(const shot& s);
bytes stream_of(std::span<const shot> shots);

// Block mode: the header record, one block per trace, the general trailers (if any) as one block, then a
// file mark. tape_of adds the second file mark that ends the tape.
tape shot_tape(const shot& s);
tape tape_of(std::span<const shot> shots);

// As a file of its own: tape_file (segdgen/tape_file.hpp).

// ---- Ready-made shots ----

struct shot_options {
    std::uint16_t format_code = 0x8058;
    unsigned channel_sets = 1;  // seismic channel sets
    unsigned traces_per_set = 1;
    unsigned samples = 100;
    unsigned aux_traces = 0;  // traces of an auxiliary channel set placed before the seismic ones
    std::uint8_t aux_channel_type = 0x20;
    std::uint8_t base_scan_interval = 32;
    unsigned extensions = 0;  // trace header extensions per trace
    unsigned trailers = 0;    // general trailer blocks; they bring general header block 2 along
    header_layout headers = header_layout::plain;
    bool escapes = false;  // brings general header block 2 along
    std::uint32_t file_number = 1;
    std::uint64_t seed = 1;  // of the sample values
};

// A consistent shot, its traces numbered from 1 in each channel set and all of `samples` samples. Plain
// and block_2 shots have one scan type; sn358 shots have the counts the reader recognises (manufacturer
// 13, two scan types of twelve channel sets and eight sample skew blocks, eight external header blocks),
// the channel sets filled in order and the rest empty, and R recorded as all ones so that only the
// extension gives a record length. R, the extended record length and the SN358 record length are the
// smallest that cover the traces. The count itself is in the channel set end times; where they cannot
// hold it exactly ((samples - 1) x interval not a multiple of 32) they are 0 and every trace gets at least
// one extension, whose bytes 8-10 carry it.
shot simple_shot(const shot_options& o);
// simple_shot without the sample values, and the values it gives trace `index` (from 0): to write large
// shots one trace at a time.
shot shot_skeleton(const shot_options& o);
std::vector<double> simple_trace_samples(const shot_options& o, std::size_t index);

// ---- Makers' layouts of trace attributes ----

// The three makers' layouts whose attributes varnock decodes (see write_layout).
enum class maker_layout { fairfield_rg16, smartsolo, sercel_428 };

// A trace's attributes as its layout records them, in the units of that layout.
struct trace_attributes_written {
    // Extension 1: bytes 1-3 and 4-6 (SmartSolo: those all ones, the values in the 24.16 fields of bytes
    // 11-15 and 16-20), byte 7, byte 21.
    std::int32_t receiver_line = 0;
    std::int32_t receiver_point = 0;
    std::uint8_t receiver_index = 0;
    std::uint8_t sensor_type = 0;
    // The first sample: Fairfield extension 3 in microseconds since 1970, SmartSolo extension 2 in
    // microseconds GPS; 0 for none. Sercel records keep their time in the extended header.
    std::uint64_t clock_us = 0;
    // Fairfield extension 5: final receiver X, Y, depth in 0.1 m, and the position source (byte 30).
    // SmartSolo extension 3: easting, northing, elevation in cm. Sercel extension 2: easting and northing
    // as f64, elevation as f32, in metres.
    double x = 0, y = 0, z = 0;
    std::uint8_t position_source = 0;
    // SmartSolo extension 4: latitude and longitude in degrees, each a whole part and 1/65536 fractions
    // away from zero.
    double latitude = 0, longitude = 0;
    // SmartSolo extension 6 bytes 2-5 and 6; Sercel extension 6 bytes 2-4 and 5.
    std::uint32_t unit_serial = 0;
    std::uint8_t unit_channel = 0;
    // Fairfield extension 4 byte 9: the preamplifier gain in dB; Sercel extension 7 byte 5: its gain code.
    std::uint8_t gain = 0;
    // Sercel extensions 3-5, the sensor tests: resistance low and high limits and value (E3 1-12), tilt
    // limit and value (E3 13-20), capacitance (E4 9-12), leakage limit and value (E5 1-8) as f32, and the
    // error flags of resistance and tilt (E3 21-22), capacitance and cut-off (E4 25-26), leakage (E5 25).
    float resistance_low = 0, resistance_high = 0, resistance = 0;
    float tilt_limit = 0, tilt = 0;
    float capacitance = 0;
    float leakage_limit = 0, leakage = 0;
    std::uint8_t resistance_error = 0, tilt_error = 0, capacitance_error = 0, cutoff_error = 0,
                 leakage_error = 0;
};

// A record's attributes as its layout records them.
struct record_attributes_written {
    // General header block 3 (SmartSolo and Sercel): source line, point (24.16) and index.
    double source_line = 0, source_point = 0;
    std::uint8_t source_index = 0;
    // SmartSolo external header bytes 9-20 (cm, s32); Sercel extended header bytes 573-592 (f64, f64, f32).
    double source_x = 0, source_y = 0, source_elevation = 0;
    std::uint64_t time_break_gps_us = 0;  // Sercel extended header bytes 877-884
    std::uint32_t unit_serial = 0;        // Fairfield extended header bytes 5-8
    std::uint8_t data_collection = 1;     // Fairfield extended header byte 48: 1 continuous recording
};

// Turns s into a record of the layout: its manufacturer code and revision, general header block 2 (and 3
// for SmartSolo and Sercel), the extended and external headers of the layout's sizes, its extensions per
// trace, and the attributes: traces[k] for the k-th trace of s (there must be one for every trace). A
// Fairfield record's channel set descriptors carry their set number as the unit's channel (byte 31).
void write_layout(shot& s, maker_layout layout, const record_attributes_written& record,
                  std::span<const trace_attributes_written> traces);

// ---- What a correct conversion writes ----

// The fields varnock sets in a trace record and the samples that follow the header.
struct expected_trace {
    std::int32_t field_record_number = 0;  // bytes 9-12
    std::int32_t field_trace_number = 0;   // bytes 13-16
    std::int16_t trace_id_code = 0;        // bytes 29-30
    std::int16_t delay_time = 0;           // bytes 109-110, milliseconds
    std::int16_t sample_interval = 0;      // bytes 117-118, microseconds
    std::int16_t year_recorded = 0;        // bytes 157-158
    std::int16_t day_of_year = 0;          // bytes 159-160
    std::int16_t hour_of_day = 0;          // bytes 161-162
    std::int16_t minute_of_hour = 0;       // bytes 163-164
    std::int16_t second_of_minute = 0;     // bytes 165-166
    std::vector<float> samples{};          // their count goes to bytes 115-116
};

// The SEG-Y trace identification code of a SEG-D channel type (channel set descriptor byte 11): 1 seismic,
// 4 time break, 5 up hole, 8 water break, 7 time counter, 3 any other.
std::int16_t trace_id_code(std::uint8_t channel_type);

// The run parameters that shape the output.
struct conversion {
    int pivot_year = 30;
    bool aux = false;    // also the traces whose channel type is not 0x10
    unsigned split = 0;  // split=N: every trace in pieces of at most N samples
};

// Appends `whole` to out, or with c.split its pieces: consecutive traces of at most split samples, the
// first with whole's header, each later one with its own time, the second in which its first sample falls
// (whole's time + first_sample + its offset at `interval` microseconds), and as its delay the milliseconds
// from that second to its first sample. first_sample is in microseconds from whole's time.
void append_pieces(std::vector<expected_trace>& out, expected_trace whole, std::int64_t first_sample,
                   std::int64_t interval, const conversion& c);

// The records of a shot read as written (block 2 of revision 1 when it carries escapes).
std::vector<expected_trace> expected_traces(const shot& s, const conversion& c = {});
// The record as varnock writes it: 240 header bytes in native byte order, zero but for the fields, then
// the samples as native floats.
bytes trace_record(const expected_trace& t);
bytes expected_output(std::span<const shot> shots, const conversion& c = {});

}  // namespace segd_writer
