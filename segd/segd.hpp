// SEG-D header records: one plain record per header block, mirroring the block byte for byte, with the
// reader that fills it from an input stream and the listing that prints it; the decoding of packed decimal
// digits, nibbles and big-endian fields that the records' users apply.
//
// A record keeps every number in its recorded encoding; the readers only combine the two bytes of each
// 16-bit member (BE16: first byte x 256 + second byte). Each block has a field table (segd/header_fields.hpp)
// that gives every member's byte numbers and encoding; the members are pinned to its rows: the offset of a
// member is its first byte number - 1, and every 16-bit member sits at an even offset, so natural alignment
// leaves no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/stream.hpp"
#include "segd/header_fields.hpp"

// ---- Decoding ---------------------------------------------------------------------------------------

// Nibbles are taken at face value (0-15), never rejected as non-decimal digits: fields recorded as all ones
// decode to 165, 1665 and 16665, which tell the driver to look in general header block 2.
constexpr int hi4(std::uint8_t b) {
    return b >> 4;
}
constexpr int lo4(std::uint8_t b) {
    return b & 0x0F;
}
// Two digits in one byte, high nibble first.
constexpr int bcd2(std::uint8_t b) {
    return hi4(b) * 10 + lo4(b);
}
// Three digits: hundreds in the low nibble of a, tens and units in b.
constexpr int bcd3(std::uint8_t a, std::uint8_t b) {
    return lo4(a) * 100 + bcd2(b);
}
// Three digits: hundreds and tens in a, units in the high nibble of b (the first of two channel numbers
// sharing three bytes in the SN358 extension).
constexpr int bcd3_high(std::uint8_t a, std::uint8_t b) {
    return bcd2(a) * 10 + hi4(b);
}
// Four digits in two bytes.
constexpr int bcd4(std::uint8_t a, std::uint8_t b) {
    return bcd2(a) * 100 + bcd2(b);
}
// Five digits: the first in the low nibble of a, then two bytes.
constexpr int bcd5(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return lo4(a) * 10000 + bcd4(b, c);
}

// Unsigned big-endian integers, most significant byte first.
constexpr int be16(std::uint8_t a, std::uint8_t b) {
    return a << 8 | b;
}
constexpr int be24(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return a << 16 | be16(b, c);
}

static_assert(bcd2(0xFF) == 165 && bcd3(0x0F, 0xFF) == 1665 && bcd4(0xFF, 0xFF) == 16665 && bcd2(0x1A) == 20);

// ---- Records ----------------------------------------------------------------------------------------

// The fields of general header block 1, in byte order.
namespace gh1_field {
using enum field_encoding;
inline constexpr header_field file_number{1, 2, bcd};
inline constexpr header_field format_code{3, 2, bcd, word16};
inline constexpr header_field general_constants{5, 6, bytes};
inline constexpr header_field year{11, 1, bcd};
inline constexpr header_field gh_day{12, 1, nibbles};
inline constexpr header_field day{13, 1, bcd};
inline constexpr header_field hour{14, 1, bcd};
inline constexpr header_field minute{15, 1, bcd};
inline constexpr header_field second{16, 1, bcd};
inline constexpr header_field manufacturer_code{17, 1, bcd};
inline constexpr header_field manufacturer_serial{18, 2, bcd};
inline constexpr header_field bytes_per_scan{20, 3, bcd};
inline constexpr header_field base_scan_interval{23, 1, binary};
inline constexpr header_field polarity{24, 1, nibbles};
inline constexpr header_field scan_block{25, 1, binary};
inline constexpr header_field record_type_length{26, 1, nibbles};
inline constexpr header_field record_length{27, 1, bcd};
inline constexpr header_field scan_types_per_record{28, 1, bcd};
inline constexpr header_field channel_sets_per_scan_type{29, 1, bcd};
inline constexpr header_field sample_skew_blocks{30, 1, bcd};
inline constexpr header_field extended_header_length{31, 1, bcd};
inline constexpr header_field external_header_length{32, 1, bcd};
inline constexpr header_field table[] = {file_number,
                                         format_code,
                                         general_constants,
                                         year,
                                         gh_day,
                                         day,
                                         hour,
                                         minute,
                                         second,
                                         manufacturer_code,
                                         manufacturer_serial,
                                         bytes_per_scan,
                                         base_scan_interval,
                                         polarity,
                                         scan_block,
                                         record_type_length,
                                         record_length,
                                         scan_types_per_record,
                                         channel_sets_per_scan_type,
                                         sample_skew_blocks,
                                         extended_header_length,
                                         external_header_length};
}  // namespace gh1_field

// General header block 1.
struct segd_general_header_1 {
    std::uint8_t file_number[2];        // 4 BCD digits
    std::uint16_t format_code;          // BCD bytes as hexadecimal digits: 0x8015 is format 8015
    std::uint8_t general_constants[6];  // K1-K12
    std::uint8_t year;                  // 2 BCD digits
    std::uint8_t gh_day;                // high nibble: additional general header blocks; low: day hundreds
    std::uint8_t day;                   // tens and units of the day of the year
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t manufacturer_code;
    std::uint8_t manufacturer_serial[2];
    std::uint8_t bytes_per_scan[3];
    std::uint8_t base_scan_interval;  // binary, sixteenths of a millisecond
    std::uint8_t polarity;            // high nibble
    std::uint8_t scan_block;          // binary
    std::uint8_t record_type_length;  // high nibble: record type; low: record length hundreds
    std::uint8_t record_length;       // tens and units
    std::uint8_t scan_types_per_record;
    std::uint8_t channel_sets_per_scan_type;
    std::uint8_t sample_skew_blocks;
    std::uint8_t extended_header_length;
    std::uint8_t external_header_length;
};
static_assert(sizeof(segd_general_header_1) == 32 &&
              tiles_block(gh1_field::table, sizeof(segd_general_header_1)));
SEGD_PINNED(segd_general_header_1, gh1_field, file_number);
SEGD_PINNED(segd_general_header_1, gh1_field, format_code);
SEGD_PINNED(segd_general_header_1, gh1_field, general_constants);
SEGD_PINNED(segd_general_header_1, gh1_field, year);
SEGD_PINNED(segd_general_header_1, gh1_field, gh_day);
SEGD_PINNED(segd_general_header_1, gh1_field, day);
SEGD_PINNED(segd_general_header_1, gh1_field, hour);
SEGD_PINNED(segd_general_header_1, gh1_field, minute);
SEGD_PINNED(segd_general_header_1, gh1_field, second);
SEGD_PINNED(segd_general_header_1, gh1_field, manufacturer_code);
SEGD_PINNED(segd_general_header_1, gh1_field, manufacturer_serial);
SEGD_PINNED(segd_general_header_1, gh1_field, bytes_per_scan);
SEGD_PINNED(segd_general_header_1, gh1_field, base_scan_interval);
SEGD_PINNED(segd_general_header_1, gh1_field, polarity);
SEGD_PINNED(segd_general_header_1, gh1_field, scan_block);
SEGD_PINNED(segd_general_header_1, gh1_field, record_type_length);
SEGD_PINNED(segd_general_header_1, gh1_field, record_length);
SEGD_PINNED(segd_general_header_1, gh1_field, scan_types_per_record);
SEGD_PINNED(segd_general_header_1, gh1_field, channel_sets_per_scan_type);
SEGD_PINNED(segd_general_header_1, gh1_field, sample_skew_blocks);
SEGD_PINNED(segd_general_header_1, gh1_field, extended_header_length);
SEGD_PINNED(segd_general_header_1, gh1_field, external_header_length);

// The fields of general header block 2, in byte order.
namespace gh2_field {
using enum field_encoding;
inline constexpr header_field expanded_file_number{1, 3, binary};
inline constexpr header_field extended_channel_sets{4, 2, binary};
inline constexpr header_field extended_header_blocks{6, 2, binary};
inline constexpr header_field external_header_blocks{8, 2, binary};
inline constexpr header_field spare_10{10, 1, bytes};
inline constexpr header_field revision_number{11, 2, bytes};
inline constexpr header_field general_trailer_blocks{13, 2, binary, word16};
inline constexpr header_field extended_record_length{15, 3, binary};
inline constexpr header_field spare_18{18, 15, bytes};
inline constexpr header_field table[] = {expanded_file_number,
                                         extended_channel_sets,
                                         extended_header_blocks,
                                         external_header_blocks,
                                         spare_10,
                                         revision_number,
                                         general_trailer_blocks,
                                         extended_record_length,
                                         spare_18};
}  // namespace gh2_field

// General header block 2. The multi-byte raw members are unsigned big-endian integers.
struct segd_general_header_2 {
    std::uint8_t expanded_file_number[3];
    std::uint8_t extended_channel_sets[2];  // channel sets per scan type
    std::uint8_t extended_header_blocks[2];
    std::uint8_t external_header_blocks[2];
    std::uint8_t spare_10;
    std::uint8_t revision_number[2];  // major, minor
    std::uint16_t general_trailer_blocks;
    std::uint8_t extended_record_length[3];  // milliseconds
    std::uint8_t spare_18[15];
};
static_assert(sizeof(segd_general_header_2) == 32 &&
              tiles_block(gh2_field::table, sizeof(segd_general_header_2)));
SEGD_PINNED(segd_general_header_2, gh2_field, expanded_file_number);
SEGD_PINNED(segd_general_header_2, gh2_field, extended_channel_sets);
SEGD_PINNED(segd_general_header_2, gh2_field, extended_header_blocks);
SEGD_PINNED(segd_general_header_2, gh2_field, external_header_blocks);
SEGD_PINNED(segd_general_header_2, gh2_field, spare_10);
SEGD_PINNED(segd_general_header_2, gh2_field, revision_number);
SEGD_PINNED(segd_general_header_2, gh2_field, general_trailer_blocks);
SEGD_PINNED(segd_general_header_2, gh2_field, extended_record_length);
SEGD_PINNED(segd_general_header_2, gh2_field, spare_18);

// The fields of general header blocks 3 and later, in byte order.
namespace ghn_field {
using enum field_encoding;
inline constexpr header_field expanded_file_number{1, 3, binary};
inline constexpr header_field source_line_number{4, 5, fixed_point};
inline constexpr header_field source_point_number{9, 5, fixed_point};
inline constexpr header_field source_point_index{14, 1, binary};
inline constexpr header_field phase_control{15, 1, binary};
inline constexpr header_field vibrator_type{16, 1, binary};
inline constexpr header_field phase_angle{17, 2, signed_binary, word16};
inline constexpr header_field block_number{19, 1, binary};
inline constexpr header_field source_set_number{20, 1, binary};
inline constexpr header_field spare_21{21, 12, bytes};
inline constexpr header_field table[] = {
    expanded_file_number, source_line_number, source_point_number, source_point_index, phase_control,
    vibrator_type,        phase_angle,        block_number,        source_set_number,  spare_21};
}  // namespace ghn_field

// General header blocks 3 and later.
struct segd_general_header_n {
    std::uint8_t expanded_file_number[3];
    std::uint8_t source_line_number[5];
    std::uint8_t source_point_number[5];
    std::uint8_t source_point_index;
    std::uint8_t phase_control;
    std::uint8_t vibrator_type;
    std::int16_t phase_angle;
    std::uint8_t block_number;
    std::uint8_t source_set_number;
    std::uint8_t spare_21[12];
};
static_assert(sizeof(segd_general_header_n) == 32 &&
              tiles_block(ghn_field::table, sizeof(segd_general_header_n)));
SEGD_PINNED(segd_general_header_n, ghn_field, expanded_file_number);
SEGD_PINNED(segd_general_header_n, ghn_field, source_line_number);
SEGD_PINNED(segd_general_header_n, ghn_field, source_point_number);
SEGD_PINNED(segd_general_header_n, ghn_field, source_point_index);
SEGD_PINNED(segd_general_header_n, ghn_field, phase_control);
SEGD_PINNED(segd_general_header_n, ghn_field, vibrator_type);
SEGD_PINNED(segd_general_header_n, ghn_field, phase_angle);
SEGD_PINNED(segd_general_header_n, ghn_field, block_number);
SEGD_PINNED(segd_general_header_n, ghn_field, source_set_number);
SEGD_PINNED(segd_general_header_n, ghn_field, spare_21);

// The two additional general header blocks of a Sercel SN358 record, in the maker's own layout: bytes 1-32
// are the first block, 33-64 the second. Bytes 23-24 (low nibble, then two digits) hold the record length
// in tenths of a second; the other fields are only listed (info_gn_sn358).
struct segd_general_header_sn358 {
    std::uint8_t bytes[64];
};
static_assert(sizeof(segd_general_header_sn358) == 64);

// The fields of the channel set descriptor, in byte order.
namespace csh_field {
using enum field_encoding;
inline constexpr header_field scan_type_number{1, 1, bcd};
inline constexpr header_field channel_set_number{2, 1, bcd};
inline constexpr header_field start_time{3, 2, binary, word16};
inline constexpr header_field end_time{5, 2, binary, word16};
inline constexpr header_field descale_multiplier{7, 2, bytes};
inline constexpr header_field number_of_channels{9, 2, bcd};
inline constexpr header_field channel_type{11, 1, nibbles};
inline constexpr header_field sample_channel_gain{12, 1, nibbles};
inline constexpr header_field alias_filter_frequency{13, 2, bcd, word16};
inline constexpr header_field alias_filter_slope{15, 2, bcd, word16};
inline constexpr header_field low_cut_filter_frequency{17, 2, bcd, word16};
inline constexpr header_field low_cut_filter_slope{19, 2, bcd, word16};
inline constexpr header_field first_notch{21, 2, bcd, word16};
inline constexpr header_field second_notch{23, 2, bcd, word16};
inline constexpr header_field third_notch{25, 2, bcd, word16};
inline constexpr header_field extended_channel_set_number{27, 2, binary, word16};
inline constexpr header_field extended_header_flag{29, 1, nibbles};
inline constexpr header_field vertical_stack{30, 1, binary};
inline constexpr header_field streamer_cable_number{31, 1, binary};
inline constexpr header_field array_forming{32, 1, binary};
inline constexpr header_field table[] = {scan_type_number,
                                         channel_set_number,
                                         start_time,
                                         end_time,
                                         descale_multiplier,
                                         number_of_channels,
                                         channel_type,
                                         sample_channel_gain,
                                         alias_filter_frequency,
                                         alias_filter_slope,
                                         low_cut_filter_frequency,
                                         low_cut_filter_slope,
                                         first_notch,
                                         second_notch,
                                         third_notch,
                                         extended_channel_set_number,
                                         extended_header_flag,
                                         vertical_stack,
                                         streamer_cable_number,
                                         array_forming};
}  // namespace csh_field

// Channel set descriptor.
struct segd_channel_set_header {
    std::uint8_t scan_type_number;    // 2 BCD digits
    std::uint8_t channel_set_number;  // 2 BCD digits
    std::uint16_t start_time;         // units of 2 ms
    std::uint16_t end_time;           // units of 2 ms
    // Which byte is high-order (sign in bit 7) and which low-order is the run's descale_byte_order.
    std::uint8_t descale_multiplier[2];
    std::uint8_t number_of_channels[2];  // 4 BCD digits
    std::uint8_t channel_type;           // high nibble; the whole byte is 0x10 for seismic channels
    std::uint8_t sample_channel_gain;    // high nibble: samples per channel exponent; low: channel gain
    std::uint16_t alias_filter_frequency;
    std::uint16_t alias_filter_slope;
    std::uint16_t low_cut_filter_frequency;
    std::uint16_t low_cut_filter_slope;
    std::uint16_t first_notch;
    std::uint16_t second_notch;
    std::uint16_t third_notch;
    std::uint16_t extended_channel_set_number;
    std::uint8_t extended_header_flag;  // high nibble
    std::uint8_t vertical_stack;
    std::uint8_t streamer_cable_number;
    std::uint8_t array_forming;
};
static_assert(sizeof(segd_channel_set_header) == 32 &&
              tiles_block(csh_field::table, sizeof(segd_channel_set_header)));
SEGD_PINNED(segd_channel_set_header, csh_field, scan_type_number);
SEGD_PINNED(segd_channel_set_header, csh_field, channel_set_number);
SEGD_PINNED(segd_channel_set_header, csh_field, start_time);
SEGD_PINNED(segd_channel_set_header, csh_field, end_time);
SEGD_PINNED(segd_channel_set_header, csh_field, descale_multiplier);
SEGD_PINNED(segd_channel_set_header, csh_field, number_of_channels);
SEGD_PINNED(segd_channel_set_header, csh_field, channel_type);
SEGD_PINNED(segd_channel_set_header, csh_field, sample_channel_gain);
SEGD_PINNED(segd_channel_set_header, csh_field, alias_filter_frequency);
SEGD_PINNED(segd_channel_set_header, csh_field, alias_filter_slope);
SEGD_PINNED(segd_channel_set_header, csh_field, low_cut_filter_frequency);
SEGD_PINNED(segd_channel_set_header, csh_field, low_cut_filter_slope);
SEGD_PINNED(segd_channel_set_header, csh_field, first_notch);
SEGD_PINNED(segd_channel_set_header, csh_field, second_notch);
SEGD_PINNED(segd_channel_set_header, csh_field, third_notch);
SEGD_PINNED(segd_channel_set_header, csh_field, extended_channel_set_number);
SEGD_PINNED(segd_channel_set_header, csh_field, extended_header_flag);
SEGD_PINNED(segd_channel_set_header, csh_field, vertical_stack);
SEGD_PINNED(segd_channel_set_header, csh_field, streamer_cable_number);
SEGD_PINNED(segd_channel_set_header, csh_field, array_forming);

// Blocks that are only counted and consumed (sample skew) or listed as hexadecimal bytes.
struct segd_sample_skew_header {
    std::uint8_t bytes[32];
};
struct segd_extended_header {
    std::uint8_t bytes[32];
};
struct segd_external_header {
    std::uint8_t bytes[32];
};
static_assert(sizeof(segd_sample_skew_header) == 32);
static_assert(sizeof(segd_extended_header) == 32);
static_assert(sizeof(segd_external_header) == 32);

// The fields of the demultiplexed trace header, in byte order.
namespace dth_field {
using enum field_encoding;
inline constexpr header_field file_number{1, 2, bcd, word16};
inline constexpr header_field scan_type{3, 1, bcd};
inline constexpr header_field channel_set{4, 1, bcd};
inline constexpr header_field trace_number{5, 2, bcd};
inline constexpr header_field first_timing_word{7, 3, binary};
inline constexpr header_field the{10, 1, binary};
inline constexpr header_field sample_skew{11, 1, binary};
inline constexpr header_field trace_edit{12, 1, binary};
inline constexpr header_field time_break_window{13, 3, binary};
inline constexpr header_field extended_channel_set_number{16, 2, binary};
inline constexpr header_field extended_file_number{18, 3, binary};
inline constexpr header_field table[] = {file_number,         scan_type,
                                         channel_set,         trace_number,
                                         first_timing_word,   the,
                                         sample_skew,         trace_edit,
                                         time_break_window,   extended_channel_set_number,
                                         extended_file_number};
}  // namespace dth_field

// Demultiplexed trace header: 20 bytes, the one block that is not 32 long.
struct segd_dem_trace_header {
    std::uint16_t file_number;     // BCD bytes as hexadecimal digits
    std::uint8_t scan_type;        // 2 BCD digits
    std::uint8_t channel_set;      // 2 BCD digits
    std::uint8_t trace_number[2];  // 4 BCD digits
    std::uint8_t first_timing_word[3];
    std::uint8_t the;  // trace header extension blocks that follow, binary
    std::uint8_t sample_skew;
    std::uint8_t trace_edit;
    std::uint8_t time_break_window[3];
    std::uint8_t extended_channel_set_number[2];
    std::uint8_t extended_file_number[3];
};
static_assert(sizeof(segd_dem_trace_header) == 20 &&
              tiles_block(dth_field::table, sizeof(segd_dem_trace_header)));
SEGD_PINNED(segd_dem_trace_header, dth_field, file_number);
SEGD_PINNED(segd_dem_trace_header, dth_field, scan_type);
SEGD_PINNED(segd_dem_trace_header, dth_field, channel_set);
SEGD_PINNED(segd_dem_trace_header, dth_field, trace_number);
SEGD_PINNED(segd_dem_trace_header, dth_field, first_timing_word);
SEGD_PINNED(segd_dem_trace_header, dth_field, the);
SEGD_PINNED(segd_dem_trace_header, dth_field, sample_skew);
SEGD_PINNED(segd_dem_trace_header, dth_field, trace_edit);
SEGD_PINNED(segd_dem_trace_header, dth_field, time_break_window);
SEGD_PINNED(segd_dem_trace_header, dth_field, extended_channel_set_number);
SEGD_PINNED(segd_dem_trace_header, dth_field, extended_file_number);

// Trace header extension block; bytes 8-10 hold the trace's sample count, unsigned big-endian.
struct segd_trace_header_extension {
    std::uint8_t bytes[32];
};
static_assert(sizeof(segd_trace_header_extension) == 32);

// The fields of the general trailer block, in byte order.
namespace gt_field {
using enum field_encoding;
inline constexpr header_field general_trailer_number{1, 2, binary, word16};
inline constexpr header_field spare_3{3, 8, bytes};
inline constexpr header_field channel_type{11, 1, nibbles};
inline constexpr header_field spare_12{12, 21, bytes};
inline constexpr header_field table[] = {general_trailer_number, spare_3, channel_type, spare_12};
}  // namespace gt_field

// General trailer block.
struct segd_general_trailer {
    std::uint16_t general_trailer_number;
    std::uint8_t spare_3[8];
    std::uint8_t channel_type;  // high nibble
    std::uint8_t spare_12[21];
};
static_assert(sizeof(segd_general_trailer) == 32 &&
              tiles_block(gt_field::table, sizeof(segd_general_trailer)));
SEGD_PINNED(segd_general_trailer, gt_field, general_trailer_number);
SEGD_PINNED(segd_general_trailer, gt_field, spare_3);
SEGD_PINNED(segd_general_trailer, gt_field, channel_type);
SEGD_PINNED(segd_general_trailer, gt_field, spare_12);

// The descale multiplier bytes (0 = byte 7, 1 = byte 8) that hold its low-order and high-order part: 0 and
// 1 at the start of a run, swapped for the rest of it once a recorder profile says so (segd/recorders.hpp).
struct descale_byte_order {
    int low = 0;
    int high = 1;
};

// The values general header block 1 gives for the record as a whole, decoded.
struct segd_record_values {
    int file_number = 0;  // 16665 when recorded as all ones: the number is then in general header block 2
    int year = 0;         // four digits: two-digit years below the pivot year are in the 2000s
    int day_of_year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int base_scan_interval_us = 0;
};
segd_record_values decode_record_values(const segd_general_header_1& block, int pivot_year);

// The block counts of general header block 1, as recorded: all ones (165, or 15 for the general header
// blocks) where block 2 holds the count.
struct segd_block_counts {
    int general_header_blocks = 0;  // after block 1
    int scan_types = 0;
    int channel_sets = 0;  // per scan type
    int skew_blocks = 0;   // per scan type
    int extended_blocks = 0;
    int external_blocks = 0;
};
segd_block_counts decode_block_counts(const segd_general_header_1& block);

// ---- Readers ----------------------------------------------------------------------------------------

// Each reader takes exactly its block's byte count (20 for get_dth, 64 for get_gn_sn358, else 32), in one
// go when the stream has them at hand, else byte by byte, even when the input runs out on the way (a byte
// past the end is stored as 0xFF), and stores something in every member. Returns 1 when the stream's
// end-of-file or error indication is set afterwards, also when an earlier read left it set; then the record
// means nothing. Else 0.
int get_gh1(segd_general_header_1& block, byte_stream* in);
int get_gh2(segd_general_header_2& block, byte_stream* in);
int get_ghn(segd_general_header_n& block, byte_stream* in);
int get_gn_sn358(segd_general_header_sn358& block, byte_stream* in);
int get_csh(segd_channel_set_header& block, byte_stream* in);
int get_ssh(segd_sample_skew_header& block, byte_stream* in);
int get_ech(segd_extended_header& block, byte_stream* in);
int get_exh(segd_external_header& block, byte_stream* in);
int get_dth(segd_dem_trace_header& block, byte_stream* in);
int get_the(segd_trace_header_extension& block, byte_stream* in);
int get_gt(segd_general_trailer& block, byte_stream* in);

// ---- Listings ---------------------------------------------------------------------------------------

// Each lists its record on standard error through warn, one message per row: a banner naming the record,
// then its fields. info_gh1 shows the file number, date, time and sample interval as decoded from the
// block; info_csh shows the descale multiplier bytes low-order part first.
void info_gh1(const segd_general_header_1& block, const segd_record_values& values);
void info_gh2(const segd_general_header_2& block);
void info_ghn(const segd_general_header_n& block);
void info_gn_sn358(const segd_general_header_sn358& block);
void info_csh(const segd_channel_set_header& block, descale_byte_order order = {});
void info_ssh(const segd_sample_skew_header& block);
void info_ech(const segd_extended_header& block);
void info_exh(const segd_external_header& block);
void info_dth(const segd_dem_trace_header& block);
void info_gt(const segd_general_trailer& block);
