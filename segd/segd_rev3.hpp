// SEG-D Revision 3.0 and 3.1: the records of the blocks that differ from Revision 2 (general header
// blocks 2 and 3, the 96-byte channel set descriptor, trace header extension 1, the typed blocks of the
// general header, the trace headers and the general trailer), their readers and listings, and the values
// decoded from them: counts with their escapes resolved, descriptors, trace identities and timestamps.
//
// Every record is an array of bytes per field, as recorded (every number big-endian), so that no member
// needs alignment; each is pinned to the rows of its block's field table (segd/header_fields.hpp): offset =
// first byte number - 1.
// General header block 1, the demultiplexed trace header and the skew, extended and external blocks keep
// their Revision 2 records (segd/segd.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/stream.hpp"
#include "segd/segd.hpp"

// ---- Records ----------------------------------------------------------------------------------------

// Any 32-byte block that carries its type in byte 32: the optional general header blocks, the trace
// header extensions after the first, the general trailer blocks; also the raw bytes of general header
// block 2 before its revision is known.
struct segd_typed_block {
    std::uint8_t bytes[31];
    std::uint8_t type;
};
static_assert(sizeof(segd_typed_block) == 32);
static_assert(offsetof(segd_typed_block, type) == 32 - 1);

// The fields of general header block 2 of Revision 3, in byte order.
namespace rev3_gh2_field {
using enum field_encoding;
inline constexpr header_field extended_file_number{1, 3, binary};
inline constexpr header_field extended_channel_sets{4, 2, binary};
inline constexpr header_field extended_header_blocks{6, 3, binary};
inline constexpr header_field extended_skew_blocks{9, 2, binary};
inline constexpr header_field revision_number{11, 2, bytes};
inline constexpr header_field general_trailer_blocks{13, 4, binary};
inline constexpr header_field extended_record_length{17, 4, binary};
inline constexpr header_field record_set_number{21, 2, binary};
inline constexpr header_field extended_general_header_blocks{23, 2, binary};
inline constexpr header_field dominant_interval{25, 3, binary};
inline constexpr header_field extended_external_blocks{28, 3, binary};
inline constexpr header_field spare_31{31, 1, bytes};
inline constexpr header_field type{32, 1, bytes};
inline constexpr header_field table[] = {extended_file_number,
                                         extended_channel_sets,
                                         extended_header_blocks,
                                         extended_skew_blocks,
                                         revision_number,
                                         general_trailer_blocks,
                                         extended_record_length,
                                         record_set_number,
                                         extended_general_header_blocks,
                                         dominant_interval,
                                         extended_external_blocks,
                                         spare_31,
                                         type};
}  // namespace rev3_gh2_field

// General header block 2 of Revision 3: the extended fields that the escapes of block 1 point to.
struct segd_rev3_general_header_2 {
    std::uint8_t extended_file_number[3];
    std::uint8_t extended_channel_sets[2];
    std::uint8_t extended_header_blocks[3];
    std::uint8_t extended_skew_blocks[2];
    std::uint8_t revision_number[2];  // major, minor
    std::uint8_t general_trailer_blocks[4];
    std::uint8_t extended_record_length[4];  // microseconds
    std::uint8_t record_set_number[2];
    std::uint8_t extended_general_header_blocks[2];
    std::uint8_t dominant_interval[3];  // microseconds
    std::uint8_t extended_external_blocks[3];
    std::uint8_t spare_31;
    std::uint8_t type;  // 0x02
};
static_assert(sizeof(segd_rev3_general_header_2) == 32 &&
              tiles_block(rev3_gh2_field::table, sizeof(segd_rev3_general_header_2)));
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_file_number);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_channel_sets);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_header_blocks);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_skew_blocks);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, revision_number);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, general_trailer_blocks);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_record_length);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, record_set_number);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_general_header_blocks);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, dominant_interval);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, extended_external_blocks);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, spare_31);
SEGD_PINNED(segd_rev3_general_header_2, rev3_gh2_field, type);

// The fields of general header block 3, in byte order.
namespace gh3_field {
using enum field_encoding;
inline constexpr header_field time_zero{1, 8, signed_binary};
inline constexpr header_field record_size{9, 8, binary};
inline constexpr header_field data_size{17, 8, binary};
inline constexpr header_field header_size{25, 4, binary};
inline constexpr header_field extended_recording_mode{29, 1, binary};
inline constexpr header_field relative_time_mode{30, 1, binary};
inline constexpr header_field spare_31{31, 1, bytes};
inline constexpr header_field type{32, 1, bytes};
inline constexpr header_field table[] = {
    time_zero,          record_size, data_size, header_size, extended_recording_mode,
    relative_time_mode, spare_31,    type};
}  // namespace gh3_field

// General header block 3: time zero and the sizes of the record.
struct segd_general_header_3 {
    std::uint8_t time_zero[8];  // microseconds since the GPS epoch, signed
    std::uint8_t record_size[8];
    std::uint8_t data_size[8];
    std::uint8_t header_size[4];
    std::uint8_t extended_recording_mode;
    std::uint8_t relative_time_mode;
    std::uint8_t spare_31;
    std::uint8_t type;  // 0x03
};
static_assert(sizeof(segd_general_header_3) == 32 &&
              tiles_block(gh3_field::table, sizeof(segd_general_header_3)));
SEGD_PINNED(segd_general_header_3, gh3_field, time_zero);
SEGD_PINNED(segd_general_header_3, gh3_field, record_size);
SEGD_PINNED(segd_general_header_3, gh3_field, data_size);
SEGD_PINNED(segd_general_header_3, gh3_field, header_size);
SEGD_PINNED(segd_general_header_3, gh3_field, extended_recording_mode);
SEGD_PINNED(segd_general_header_3, gh3_field, relative_time_mode);
SEGD_PINNED(segd_general_header_3, gh3_field, spare_31);
SEGD_PINNED(segd_general_header_3, gh3_field, type);

// The fields of the channel set descriptor of Revision 3, in byte order.
namespace rev3_csd_field {
using enum field_encoding;
inline constexpr header_field scan_type_number{1, 1, bcd};
inline constexpr header_field channel_set_number{2, 2, binary};
inline constexpr header_field channel_type{4, 1, binary};
inline constexpr header_field start_time{5, 4, signed_binary};
inline constexpr header_field end_time{9, 4, signed_binary};
inline constexpr header_field samples{13, 4, binary};
inline constexpr header_field descale_multiplier{17, 4, ieee};
inline constexpr header_field channels{21, 3, binary};
inline constexpr header_field sample_interval{24, 3, binary};
inline constexpr header_field array_forming{27, 1, binary};
inline constexpr header_field extensions{28, 1, binary};
inline constexpr header_field extended_header_gain{29, 1, nibbles};
inline constexpr header_field vertical_stack{30, 1, binary};
inline constexpr header_field streamer_cable_number{31, 1, binary};
inline constexpr header_field type_1{32, 1, bytes};
inline constexpr header_field alias_filter_frequency{33, 4, ieee};
inline constexpr header_field low_cut_filter_frequency{37, 4, ieee};
inline constexpr header_field alias_filter_slope{41, 4, ieee};
inline constexpr header_field low_cut_filter_slope{45, 4, ieee};
inline constexpr header_field notch_frequency{49, 12, ieee};
inline constexpr header_field filter_phase{61, 1, binary};
inline constexpr header_field physical_unit{62, 1, binary};
inline constexpr header_field spare_63{63, 1, bytes};
inline constexpr header_field type_2{64, 1, bytes};
inline constexpr header_field filter_delay{65, 4, binary};
inline constexpr header_field description{69, 27, text};
inline constexpr header_field type_3{96, 1, bytes};
inline constexpr header_field table[] = {scan_type_number,
                                         channel_set_number,
                                         channel_type,
                                         start_time,
                                         end_time,
                                         samples,
                                         descale_multiplier,
                                         channels,
                                         sample_interval,
                                         array_forming,
                                         extensions,
                                         extended_header_gain,
                                         vertical_stack,
                                         streamer_cable_number,
                                         type_1,
                                         alias_filter_frequency,
                                         low_cut_filter_frequency,
                                         alias_filter_slope,
                                         low_cut_filter_slope,
                                         notch_frequency,
                                         filter_phase,
                                         physical_unit,
                                         spare_63,
                                         type_2,
                                         filter_delay,
                                         description,
                                         type_3};
}  // namespace rev3_csd_field

// The channel set descriptor of Revision 3: three blocks, types 0x30, 0x31 and 0x32.
struct segd_rev3_channel_set_descriptor {
    std::uint8_t scan_type_number;  // 2 BCD digits
    std::uint8_t channel_set_number[2];
    std::uint8_t channel_type;
    std::uint8_t start_time[4];  // microseconds, signed
    std::uint8_t end_time[4];    // microseconds, signed
    std::uint8_t samples[4];
    std::uint8_t descale_multiplier[4];  // IEEE single
    std::uint8_t channels[3];
    std::uint8_t sample_interval[3];  // microseconds
    std::uint8_t array_forming;
    std::uint8_t extensions;            // trace header extensions of each trace
    std::uint8_t extended_header_gain;  // high nibble: extended header flag; low: gain control
    std::uint8_t vertical_stack;
    std::uint8_t streamer_cable_number;
    std::uint8_t type_1;                     // 0x30
    std::uint8_t alias_filter_frequency[4];  // IEEE single, as the other filter fields
    std::uint8_t low_cut_filter_frequency[4];
    std::uint8_t alias_filter_slope[4];
    std::uint8_t low_cut_filter_slope[4];
    std::uint8_t notch_frequency[3][4];
    std::uint8_t filter_phase;
    std::uint8_t physical_unit;
    std::uint8_t spare_63;
    std::uint8_t type_2;           // 0x31
    std::uint8_t filter_delay[4];  // microseconds
    std::uint8_t description[27];  // ASCII
    std::uint8_t type_3;           // 0x32
};
static_assert(sizeof(segd_rev3_channel_set_descriptor) == 96 &&
              tiles_block(rev3_csd_field::table, sizeof(segd_rev3_channel_set_descriptor)));
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, scan_type_number);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, channel_set_number);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, channel_type);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, start_time);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, end_time);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, samples);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, descale_multiplier);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, channels);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, sample_interval);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, array_forming);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, extensions);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, extended_header_gain);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, vertical_stack);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, streamer_cable_number);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, type_1);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, alias_filter_frequency);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, low_cut_filter_frequency);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, alias_filter_slope);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, low_cut_filter_slope);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, notch_frequency);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, filter_phase);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, physical_unit);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, spare_63);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, type_2);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, filter_delay);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, description);
SEGD_PINNED(segd_rev3_channel_set_descriptor, rev3_csd_field, type_3);

// The fields of trace header extension 1 of Revision 3, in byte order.
namespace rev3_the1_field {
using enum field_encoding;
inline constexpr header_field receiver_line{1, 3, signed_binary};
inline constexpr header_field receiver_point{4, 3, signed_binary};
inline constexpr header_field receiver_point_index{7, 1, signed_binary};
inline constexpr header_field reshoot_index{8, 1, binary};
inline constexpr header_field group_index{9, 1, binary};
inline constexpr header_field depth_index{10, 1, binary};
inline constexpr header_field extended_receiver_line{11, 5, fixed_point};
inline constexpr header_field extended_receiver_point{16, 5, fixed_point};
inline constexpr header_field sensor_type{21, 1, binary};
inline constexpr header_field extended_trace_number{22, 3, binary};
inline constexpr header_field samples{25, 4, binary};
inline constexpr header_field sensor_moving{29, 1, binary};
inline constexpr header_field spare_30{30, 1, bytes};
inline constexpr header_field physical_unit{31, 1, binary};
inline constexpr header_field type{32, 1, bytes};
inline constexpr header_field table[] = {receiver_line,
                                         receiver_point,
                                         receiver_point_index,
                                         reshoot_index,
                                         group_index,
                                         depth_index,
                                         extended_receiver_line,
                                         extended_receiver_point,
                                         sensor_type,
                                         extended_trace_number,
                                         samples,
                                         sensor_moving,
                                         spare_30,
                                         physical_unit,
                                         type};
}  // namespace rev3_the1_field

// Trace header extension 1 of Revision 3 (type 0x40), which every trace has.
struct segd_rev3_trace_header_extension_1 {
    std::uint8_t receiver_line[3];   // signed; all ones: the extended field holds it
    std::uint8_t receiver_point[3];  // signed; all ones: the extended field holds it
    std::uint8_t receiver_point_index;
    std::uint8_t reshoot_index;
    std::uint8_t group_index;
    std::uint8_t depth_index;
    std::uint8_t extended_receiver_line[5];   // signed, 16 fraction bits
    std::uint8_t extended_receiver_point[5];  // signed, 16 fraction bits
    std::uint8_t sensor_type;
    std::uint8_t extended_trace_number[3];
    std::uint8_t samples[4];
    std::uint8_t sensor_moving;
    std::uint8_t spare_30;
    std::uint8_t physical_unit;
    std::uint8_t type;  // 0x40
};
static_assert(sizeof(segd_rev3_trace_header_extension_1) == 32 &&
              tiles_block(rev3_the1_field::table, sizeof(segd_rev3_trace_header_extension_1)));
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, receiver_line);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, receiver_point);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, receiver_point_index);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, reshoot_index);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, group_index);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, depth_index);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, extended_receiver_line);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, extended_receiver_point);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, sensor_type);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, extended_trace_number);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, samples);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, sensor_moving);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, spare_30);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, physical_unit);
SEGD_PINNED(segd_rev3_trace_header_extension_1, rev3_the1_field, type);

// Block types of the general header, trace headers and trailer.
inline constexpr std::uint8_t block_type_general_header_2 = 0x02;
inline constexpr std::uint8_t block_type_general_header_3 = 0x03;
inline constexpr std::uint8_t block_type_extension_1 = 0x40;
inline constexpr std::uint8_t block_type_timestamp = 0x42;
inline constexpr std::uint8_t block_type_position = 0x50;  // and its 0x51, 0x52
inline constexpr std::uint8_t block_type_measurement = 0x61;
inline constexpr std::uint8_t block_type_trailer_description = 0x70;

// Whether a block describes a source (vibrator, explosive, airgun, watergun, electromagnetic, other:
// 0x15-0x19, 0x1F); the position blocks after one, up to the next, are that source's.
constexpr bool is_source_description(std::uint8_t type) {
    return (type >= 0x15 && type <= 0x19) || type == 0x1F;
}

// The name of a block type, or null for a type that Revision 3 does not define.
const char* rev3_block_name(std::uint8_t type);

// ---- Decoding ---------------------------------------------------------------------------------------

// Big-endian fields of 1 to 8 bytes, unsigned and sign-extended.
std::uint64_t be_unsigned(const std::uint8_t* bytes, int width);
std::int64_t be_signed(const std::uint8_t* bytes, int width);
float be_float(const std::uint8_t* bytes);
double be_double(const std::uint8_t* bytes);

// Revision 3 is told by byte 11 of general header block 2; 3.1 and later by byte 12 as well.
constexpr bool is_rev3(const segd_typed_block& general_header_2) {
    return general_header_2.bytes[10] == 3;
}

// Whether the first 32 bytes of a record look like a storage unit label: bytes 1-4 blanks or digits, bytes
// 5-9 "SD" digit "." digit. No general header block 1 does: its bytes 3-4 would be no format code.
bool looks_like_storage_unit_label(const std::uint8_t* first_32);
inline constexpr int storage_unit_label_bytes = 128;

// The counts and values of a Revision 3 record's general header, escapes resolved.
struct rev3_general_values {
    int minor_revision = 0;
    std::int64_t file_number = 0;
    std::int64_t general_header_blocks = 0;  // after block 1, blocks 2 and 3 included
    std::int64_t scan_types = 0;
    std::int64_t channel_sets = 0;  // per scan type
    std::int64_t skew_blocks = 0;   // per scan type
    std::int64_t extended_blocks = 0;
    std::int64_t external_blocks = 0;
    std::uint32_t trailer_blocks = 0;  // all ones: unknown
    std::uint32_t record_length_us = 0;
    std::uint32_t dominant_interval_us = 0;
};
rev3_general_values decode_rev3_general_values(const segd_general_header_1& gh1,
                                               const segd_rev3_general_header_2& gh2);
inline constexpr std::uint32_t trailer_blocks_unknown = 0xFFFFFFFF;

struct rev3_record_sizes {
    std::int64_t time_zero = 0;
    std::uint64_t record_size = 0;
    std::uint64_t data_size = 0;
    std::uint32_t header_size = 0;
    bool extended_recording = false;
    bool relative_time = false;
};
rev3_record_sizes decode_rev3_record_sizes(const segd_general_header_3& gh3);

// A channel set as its Revision 3 descriptor gives it.
struct rev3_channel_set {
    int scan_type = 0;
    int number = 0;
    std::uint8_t channel_type = 0;
    std::int32_t start_time_us = 0;
    std::uint32_t samples = 0;
    float descale_multiplier = 0;
    std::uint32_t channels = 0;
    std::uint32_t interval_us = 0;
    int extensions = 0;
    int gain_control = 0;  // byte 29L: 3 fixed, 8 binary, 9 floating point, ...
    // Hertz and dB per octave; a slope or notch of 0 is a filter out.
    float alias_filter_hz = 0, low_cut_hz = 0, alias_filter_slope = 0, low_cut_slope = 0;
    float notch_hz = 0;  // the first notch
};
rev3_channel_set decode_rev3_channel_set(const segd_rev3_channel_set_descriptor& d);

// A trace header's scan type and channel set (byte 4, or bytes 16-17 when byte 4 is all ones).
int rev3_trace_scan_type(const segd_dem_trace_header& dth);
int rev3_trace_channel_set(const segd_dem_trace_header& dth);
// The trace number: bytes 5-6, or when they are all ones extension 1 bytes 22-24.
std::int64_t rev3_trace_number(const segd_dem_trace_header& dth, const segd_rev3_trace_header_extension_1& e);
// Receiver line and point: the 24-bit field, or when it is all ones the 40-bit fixed point field.
double rev3_receiver_line(const segd_rev3_trace_header_extension_1& e);
double rev3_receiver_point(const segd_rev3_trace_header_extension_1& e);

// ---- Readers ----------------------------------------------------------------------------------------

// As the readers of segd/segd.hpp: exactly the block's bytes, 1 when the input ended or failed.
int get_typed_block(segd_typed_block& block, byte_stream* in);
int get_gh3(segd_general_header_3& block, byte_stream* in);
int get_rev3_csd(segd_rev3_channel_set_descriptor& block, byte_stream* in);
int get_rev3_the1(segd_rev3_trace_header_extension_1& block, byte_stream* in);

// ---- Listings ---------------------------------------------------------------------------------------

// In the style of segd/segd.hpp: a banner naming the record and its size, then its fields, the block
// type among them.
void info_storage_unit_label(const std::uint8_t* label_128);
void info_rev3_gh2(const segd_rev3_general_header_2& block);
void info_gh3(const segd_general_header_3& block);
void info_rev3_csd(const segd_rev3_channel_set_descriptor& block);
void info_rev3_the1(const segd_rev3_trace_header_extension_1& block);
// Any other typed block: its type and name, the fields of a timestamp, text or trailer description
// block, and its bytes.
void info_typed_block(const segd_typed_block& block);
