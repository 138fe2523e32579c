// SEG-D Revision 3.0 and 3.1 records for tests and tools: laid out from a plain description, as one byte
// stream or as tape blocks, with the trace records a correct conversion gives for them.
//
// The block counts of general header block 1 and their escapes into block 2, the sizes of general header
// block 3 and the trailer's block count follow from the description; every generated block can be
// overridden byte by byte afterwards (the `*_raw` maps, SEG-D byte numbers from 1), so that a record that
// disagrees with itself takes one line more than a sound one.
//
//   rev3::record r = rev3::simple_record({.format_code = 0x8036, .channel_sets = 2, .samples = 70000});
//   r.traces[0].timestamp = rev3::gps_time({2024, 224, 19, 0, 0}, 250000);
//   bytes input = rev3::stream_of(std::vector{r});
//   tape blocks = rev3::tape_of(std::vector{r}, 4096);
//   std::vector<expected_trace> out = rev3::expected_traces(r, {.split = 65535});
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "segdgen/segd_writer.hpp"

namespace segd_writer::rev3 {

// A 32-byte block: general header blocks after block 3, trace header extensions after extension 1. The
// block type is byte 32.
block typed_block(std::uint8_t type, std::span<const std::uint8_t> content = {});
// A text block (vessel, survey area, client, job, line: 0x10-0x14), the text padded with spaces.
block text_block(std::uint8_t type, const std::string& text);
// A timestamp block (0x42): the time of a trace's first sample.
block timestamp_block(std::int64_t timestamp);
// A position block: three blocks (0x50, 0x51, 0x52), tuple 1 with its three coordinates, +Inf where unset.
std::array<block, 3> position_block(std::int64_t timestamp, double x, double y, double z);

// A source description block (vibrator 0x15, explosive 0x16, airgun 0x17, watergun 0x18, electromagnetic
// 0x19, other 0x1F): the source's line and point (fixed point, 16 fraction bits), point index, offsets
// unknown; the type's own bytes 15-18 and 28-29 from `specific`, as recorded.
struct source_description {
    std::uint8_t type = 0x16;
    std::uint32_t file_number = 1;
    double line = 0, point = 0;
    std::uint8_t index = 1;  // 0: not recorded
    std::uint8_t source_id = 1;
    std::array<std::uint8_t, 4> specific{};       // bytes 15-18
    std::array<std::uint8_t, 2> specific_size{};  // bytes 28-29
};
block source_block(const source_description& s);

// A UTC time to the second, as general header block 1 records it.
struct utc_time {
    int year = 2024;
    int day = 224;  // of the year, from 1
    int hour = 0, minute = 0, second = 0;
};
// The SEG-D timestamp of a UTC time: microseconds since the GPS epoch, leap seconds counted.
std::int64_t gps_time(const utc_time& t, std::int64_t microseconds = 0);

struct channel_set {
    std::uint16_t number = 0;          // bytes 2-3; 0: its place in the scan type, from 1
    std::uint8_t channel_type = 0x10;  // byte 4
    std::int32_t start_time = 0;       // bytes 5-8, microseconds; the end time is that of the last sample
    std::uint32_t samples = 0;         // bytes 13-16
    float descale_multiplier = 1.0f;   // bytes 17-20
    std::uint32_t channels = 0;        // bytes 21-23
    std::uint32_t interval = 1000;     // bytes 24-26, microseconds
    std::uint8_t extensions = 1;       // byte 28
    std::uint8_t gain_control = 0x03;  // byte 29L: fixed
    // Bytes 33-52, IEEE singles: Hz and dB per octave, 0 a filter out.
    float alias_filter = 0, low_cut_filter = 0, alias_slope = 0, low_cut_slope = 0, notch = 0;
    byte_overrides raw{};  // over the 96 bytes
};

struct scan_type {
    std::vector<channel_set> channel_sets{};  // as many in every scan type of a record
    std::vector<block> sample_skew{};         // as many in every scan type of a record
};

struct trace {
    unsigned scan_type = 1;
    unsigned channel_set = 1;        // the set's number; above 99 through the escape to bytes 16-17
    std::uint32_t trace_number = 1;  // above 9999 (or with escape_trace_number) in extension 1 bytes 22-24
    bool escape_trace_number = false;
    // Extension 1: receiver line and point, in the 24-bit form when they are whole numbers other than -1
    // and extended_line_point is not set, else as all ones and the 40-bit fixed point form.
    double receiver_line = 0, receiver_point = 0;
    bool extended_line_point = false;
    std::optional<std::int64_t> timestamp{};  // a timestamp block right after extension 1
    std::vector<block> more_extensions{};     // after it; byte 10 counts them all
    std::vector<double> samples{};            // wanted values, encoded in the record's format
    std::optional<encoded_samples> raw_samples{};
    byte_overrides header_raw{};     // over the 20 header bytes
    byte_overrides extension_raw{};  // over extension 1
};

// One unit of the general trailer: a description block and the data blocks that follow it.
struct trailer_unit {
    std::uint8_t type = 0x10;      // text comment
    std::uint8_t encoding = 0x02;  // ASCII
    std::string description = "TEXT COMMENT";
    std::string data{};  // padded to whole blocks with spaces (ASCII) or zeros
};

struct record {
    std::array<std::uint8_t, 2> revision{3, 0};  // general header block 2, bytes 11-12
    bool label = false;                          // a storage unit label before the record
    std::uint32_t file_number = 1;
    std::uint16_t format_code = 0x8058;
    utc_time time{};
    std::uint8_t manufacturer_code = 0;
    std::uint32_t dominant_interval = 1000;  // microseconds; through the escape when not a 1/16 ms count
    std::uint32_t record_length = 0;         // microseconds, through the escape to block 2 bytes 17-20
    // Write every count of block 1 that has an escape as its escape, the value in block 2.
    bool escapes = false;
    std::int64_t time_zero = 0;
    bool extended_recording = false;
    bool relative_time = false;
    std::uint16_t record_set = 0;
    std::vector<block> general_headers{};  // after general header block 3; a position block is three
    std::vector<scan_type> scan_types{};
    std::vector<block> extended_headers{};
    std::vector<block> external_headers{};
    std::vector<trace> traces{};
    std::vector<trailer_unit> trailers{};
    bool trailer_count_unknown = false;  // block 2 bytes 13-16 all ones (the record size still given)
    byte_overrides gh1_raw{}, gh2_raw{}, gh3_raw{};
};

// The parts of a record: the storage unit label, the header (general headers to external headers), one
// trace, the general trailer.
bytes storage_unit_label(const record& r, std::size_t block_bytes = 1);
bytes header(const record& r);
bytes trace_bytes(const record& r, const trace& t);
bytes trailer(const record& r);

// The records back to back, each with its label when it has one.
bytes stream_of(std::span<const record> records);
// Tape blocks of at most block_bytes: a label is a block of its own and a file mark; the header, the traces
// (the first starting a block) and the trailer (starting a block) are cut into blocks, a trace running on
// from one block into the next; a file mark after each record and a second one after the last.
tape tape_of(std::span<const record> records, std::size_t block_bytes);

// ---- Ready-made records ----

struct record_options {
    std::uint16_t format_code = 0x8058;
    std::array<std::uint8_t, 2> revision{3, 0};
    unsigned channel_sets = 1;  // seismic
    unsigned traces_per_set = 1;
    std::uint32_t samples = 100;
    std::uint32_t interval = 1000;  // microseconds
    unsigned aux_traces = 0;        // of an auxiliary set (time break) before the seismic ones
    std::uint32_t aux_samples = 0;  // 0: as the seismic ones
    std::uint32_t aux_interval = 0;
    std::uint32_t file_number = 1;
    std::uint64_t seed = 1;
};

// A consistent record of one scan type, its traces in descriptor order, numbered from 1 in each set.
record simple_record(const record_options& o);

// ---- What a correct conversion writes ----

// The trace records of the record read as written: trace identification from the channel type, delay
// from the set's start time, sample interval from the set, the time from general header block 1 (in
// extended recording mode, from each trace's timestamp block); with c.split, each trace in pieces.
std::vector<expected_trace> expected_traces(const record& r, const conversion& c = {});
bytes expected_output(std::span<const record> records, const conversion& c = {});

}  // namespace segd_writer::rev3
