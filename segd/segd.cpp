// SEG-D header records: the readers that fill them from the input and their listings on standard error.
#include "segd/segd.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "par/par.hpp"
#include "segd/block_reader.hpp"

namespace {

// Sample intervals are recorded in sixteenths of a millisecond and listed in microseconds.
constexpr int interval_microseconds(std::uint8_t sixteenths) {
    // The multiplication comes before the shift so that fractions of a millisecond survive: a byte
    // of 32 gives 2000 and 4 gives 250. Half a microsecond is dropped, so 1 gives 62. The largest
    // byte gives 255000 before the shift, well within an int.
    return (sixteenths * 1000) >> 4;
}

}  // namespace

// ---- Readers ----------------------------------------------------------------------------------------

int get_gh1(segd_general_header_1& block, byte_stream* in) {
    // The reader takes its layout from the field table, so a member added to the record needs its
    // row there too. Only format_code is a word16 row here; the other members keep their bytes as
    // they were recorded.
    return read_fields<gh1_field::table>(block, in);
}

// Of the binary fields only general_trailer_blocks becomes a number on reading. The two- and
// three-byte ones stay as separate bytes, most significant first, and whoever uses them has to
// combine them.
int get_gh2(segd_general_header_2& block, byte_stream* in) {
    return read_fields<gh2_field::table>(block, in);
}

int get_ghn(segd_general_header_n& block, byte_stream* in) {
    return read_fields<ghn_field::table>(block, in);
}

// One call consumes both additional blocks, 64 bytes, so it stands in for get_gh2 and one get_ghn
// on such a record. Calling those as well would read into the blocks that follow.
int get_gn_sn358(segd_general_header_sn358& block, byte_stream* in) {
    return read_block(block, in);
}

// The descale multiplier is deliberately left as two bytes, unlike the times and filter words
// around it: which byte is high-order depends on the recorder, which the block itself does not
// tell.
int get_csh(segd_channel_set_header& block, byte_stream* in) {
    return read_fields<csh_field::table>(block, in);
}

int get_ssh(segd_sample_skew_header& block, byte_stream* in) {
    return read_block(block, in);
}

int get_ech(segd_extended_header& block, byte_stream* in) {
    return read_block(block, in);
}

int get_exh(segd_external_header& block, byte_stream* in) {
    return read_block(block, in);
}

// This block is 20 bytes long, not 32, and the extension blocks counted in its member `the` follow
// it directly. Reading any other length would shift everything after it.
int get_dth(segd_dem_trace_header& block, byte_stream* in) {
    return read_fields<dth_field::table>(block, in);
}

int get_the(segd_trace_header_extension& block, byte_stream* in) {
    return read_block(block, in);
}

int get_gt(segd_general_trailer& block, byte_stream* in) {
    return read_fields<gt_field::table>(block, in);
}

// Turns the packed digits of block 1 into plain numbers. With a pivot year of 70, a recorded 85
// becomes 1985 and 12 becomes 2012; a year equal to the pivot falls in the 1900s. The day of the
// year is spread over two bytes: gh_day 0x23 and day 0x45 give day 345, the high nibble 2 being a
// block count that must be masked off.
segd_record_values decode_record_values(const segd_general_header_1& block, int pivot_year) {
    const auto year = static_cast<int>(value_of(block, gh1_field::year));
    return {
        .file_number = static_cast<int>(value_of(block, gh1_field::file_number)),
        .year = year >= pivot_year ? year + 1900 : year + 2000,
        .day_of_year = lo4(block.gh_day) * 100 + static_cast<int>(value_of(block, gh1_field::day)),
        .hour = static_cast<int>(value_of(block, gh1_field::hour)),
        .minute = static_cast<int>(value_of(block, gh1_field::minute)),
        .second = static_cast<int>(value_of(block, gh1_field::second)),
        .base_scan_interval_us = (block.base_scan_interval * 1000) >> 4,
    };
}

// The general header count is a single nibble, so its all-ones escape is 15, while the others are
// two digits in a byte and escape as 165. Nothing is resolved here: a caller has to test for these
// values before using a count to read blocks.
segd_block_counts decode_block_counts(const segd_general_header_1& block) {
    const auto count = [&](const header_field& f) { return static_cast<int>(value_of(block, f)); };
    return {
        .general_header_blocks = hi4(block.gh_day),
        .scan_types = count(gh1_field::scan_types_per_record),
        .channel_sets = count(gh1_field::channel_sets_per_scan_type),
        .skew_blocks = count(gh1_field::sample_skew_blocks),
        .extended_blocks = count(gh1_field::extended_header_length),
        .external_blocks = count(gh1_field::external_header_length),
    };
}

// ---- Listings ---------------------------------------------------------------------------------------
//
// One warn per row, in the order of the rows. The formats are part of the listing's text, oddities
// included; "%0.4hx" is one: its '0' flag has no effect next to a precision, and GCC says so under
// -Wformat, which is silenced around exactly those rows.

void info_gh1(const segd_general_header_1& block, const segd_record_values& values) {
    warn(
        "\n********************************\n"
        "segd_general_header_1 (%2d bytes)\n"
        "********************************",
        block_bytes(block));
    // Comes from the decoded values, so a number recorded as all ones is listed as 16665 and not
    // looked up in block 2.
    warn("file number: %d", values.file_number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    // The word holds decimal digits as hexadecimal ones, so hexadecimal output gives the familiar
    // code: 0x8058 is listed as 8058. The precision of 4 keeps leading zeros.
    warn("\t\tformat code: %0.4hx\n", block.format_code);
#pragma GCC diagnostic pop
    warn("general constants K1-K12 not decoded");
    // The remainder takes the century off again, so 1985 is listed as 85 and 2012 as 12.
    warn("\t\tyear: %d\n", values.year % 100);
    warn("#blks in general header extension: %d\n", hi4(block.gh_day));
    warn("day: %02d", values.day_of_year);
    warn("\t\thour: %02d", values.hour);
    warn("\t\tminute: %02d", values.minute);
    warn("\t\tsecond: %02d\n", values.second);
    warn("manufacturer s code: %2x", block.manufacturer_code);
    warn("\t\tmanufacturer's serial number: %02x%02x\n", block.manufacturer_serial[0],
         block.manufacturer_serial[1]);
    warn("bytes per scan (multiplexed formats) : not decoded");
    warn("\t\tbase scan interval: %d microseconds\n", values.base_scan_interval_us);
    warn("polarity: %x", hi4(block.polarity));
    warn("\t\tscan/block: %d x 2 **%d\n", block.scan_block, block.polarity);
    warn("record type (8=normal record) : %x", hi4(block.record_type_length));
    // bcd3 uses only the low nibble of its first byte, which keeps the record type out of the
    // length: bytes 0x81 and 0x20 are type 8 with a length of 120 units.
    warn("\t\trecord length: %d units\n", bcd3(block.record_type_length, block.record_length));
    warn("scan types / records: %d", static_cast<int>(value_of(block, gh1_field::scan_types_per_record)));
    warn("\t\tchannel sets per scan type: %d\n",
         static_cast<int>(value_of(block, gh1_field::channel_sets_per_scan_type)));
    // This row and the two after it print the raw byte in hexadecimal, which shows the same digits
    // as decoding would for a decimal field. A count recorded as all ones appears as ff here, but
    // as 165 in the two rows above.
    warn("number of 32-bytes fields for sample skew: %x\n", block.sample_skew_blocks);
    warn("extended header length: %x", block.extended_header_length);
    warn("\t\texternal header length: %x\n", block.external_header_length);
}

// Apart from the trailer count, the fields are listed as raw hexadecimal bytes. They are binary
// and not packed decimal, so the digits must be converted by the reader of the listing: 300
// channel sets appear as 012c.
void info_gh2(const segd_general_header_2& block) {
    warn(
        "\n********************************\n"
        "segd_general_header_2 (%2d bytes)\n"
        "********************************\n",
        block_bytes(block));
    const std::uint8_t* number = block.expanded_file_number;
    warn("expanded file number: %2x%2x%2x\n", number[0], number[1], number[2]);
    warn("extended channel sets/scantype: %02x%02x\n", block.extended_channel_sets[0],
         block.extended_channel_sets[1]);
    warn("extended header blocks: %02x%02x\n", block.extended_header_blocks[0],
         block.extended_header_blocks[1]);
    warn("external header blocks: %02x%02x\n", block.external_header_blocks[0],
         block.external_header_blocks[1]);
    warn("seg-d revision number: %02x%02x\n", block.revision_number[0], block.revision_number[1]);
    warn("general trailer number of blocks:  %d\n", block.general_trailer_blocks);
    const std::uint8_t* length = block.extended_record_length;
    // A binary count of milliseconds in hexadecimal: 6000 ms is listed as 001770.
    warn("extended record length: %02x%02x%02x\n", length[0], length[1], length[2]);
}

// Line and point numbers are shown as their ten recorded hexadecimal digits, with no decimal point
// placed. The expanded file number and the spare bytes are not listed.
void info_ghn(const segd_general_header_n& block) {
    warn(
        "\n********************************\n"
        "segd_general_header_n (%2d bytes)\n"
        "********************************\n",
        block_bytes(block));
    const std::uint8_t* line = block.source_line_number;
    warn("source line number: %02x%02x%02x%02x%02x\n", line[0], line[1], line[2], line[3], line[4]);
    const std::uint8_t* point = block.source_point_number;
    warn("source point number: %02x%02x%02x%02x%02x\n", point[0], point[1], point[2], point[3], point[4]);
    warn("source point index: %2x\n", block.source_point_index);
    warn("phase control: %2x\n", block.phase_control);
    warn("vibrator type: %2x\n", block.vibrator_type);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    // The cast hands %hx the unsigned type it expects. A negative angle therefore shows its two's
    // complement bits: -90 is listed as ffa6.
    warn("phase angle:  %0.4hx\n", static_cast<std::uint16_t>(block.phase_angle));
#pragma GCC diagnostic pop
    warn("general header block number: %2x\n", block.block_number);
    warn("source set number: %2x\n", block.source_set_number);
}

void info_gn_sn358(const segd_general_header_sn358& block) {
    // b[n - 1] is byte n. Channel numbers come in pairs sharing three bytes: the first takes the first
    // byte and the high nibble of the second, the other the low nibble of the second and the third byte.
    const std::uint8_t* b = block.bytes;
    warn(
        "\n************************************\n"
        "segd_general_header_sn358 (%2d bytes)\n"
        "************************************\n",
        block_bytes(block));
    // The 1 is fixed text: the block records only the last channel of set 1, so the pairs that
    // share three bytes begin with set 2.
    warn("first channel of seismic parameter set 1: 1");
    warn("\tlast1: %d\n", bcd3(b[0], b[1]));
    // For bytes 0x12 0x34 0x56, bcd3_high gives 123 from the first two and bcd3 gives 456 from the
    // last two. The middle byte goes to both calls, so the indexes of a pair must overlap by one.
    warn("first channel of seismic parameter set 2: %d", bcd3_high(b[2], b[3]));
    warn("\tlast: %d\n", bcd3(b[3], b[4]));
    warn("first channel of seismic parameter set 3: %d", bcd3_high(b[5], b[6]));
    warn("\tlast: %d\n", bcd3(b[6], b[7]));
    warn("first channel of seismic parameter set 4: %d", bcd3_high(b[8], b[9]));
    warn("\tlast: %d\n", bcd3(b[9], b[10]));
    // Auxiliary channel numbers are single digits, so first and last share one byte: 0x14 means
    // channels 1 to 4.
    warn("first auxiliary channel of scan type 1: %d", hi4(b[11]));
    warn("\tlast: %d\n", lo4(b[11]));
    warn("first seismic channel of scan type 1: %d", bcd3_high(b[12], b[13]));
    warn("\tlast: %d\n", bcd3(b[13], b[14]));
    warn("sample interval of scan type 1: %d\n", interval_microseconds(b[15]));
    // Scan type 2 repeats the five-byte pattern of scan type 1, bytes 12-16, in bytes 17-21.
    warn("first auxiliary channel of scan type 2: %d", hi4(b[16]));
    warn("\tlast: %d\n", lo4(b[16]));
    warn("first seismic channel of scan type 2: %d", bcd3_high(b[17], b[18]));
    warn("\tlast: %d\n", bcd3(b[18], b[19]));
    warn("sample interval of scan type 2: %d\n", interval_microseconds(b[20]));
    // The signature length is a binary byte; the lengths and delays after it are three digits. All are
    // in tenths.
    warn("signature length: %3.1f", b[21] * 0.1);
    // Multiplying by 0.1 scales the digits and also makes the argument the double that %4.1f
    // requires. Bytes 0x00 and 0x60 give 60 tenths, listed as 6.0.
    warn("\trecord length: %4.1f\n", bcd3(b[22], b[23]) * 0.1);
    warn("dynamically switching delay: %4.1f", bcd3(b[24], b[25]) * 0.1);
    warn("\trecording delay: %4.1f\n", bcd3(b[26], b[27]) * 0.1);
    // One digit per channel, high nibble first, so channel 1 is the high nibble of byte 29 and
    // channel 8 the low nibble of byte 32, the last byte of the first block.
    warn("type of auxiliary channels 1 to 8: %1d %1d %1d %1d %1d %1d %1d %1d\n", hi4(b[28]), lo4(b[28]),
         hi4(b[29]), lo4(b[29]), hi4(b[30]), lo4(b[30]), hi4(b[31]), lo4(b[31]));
    warn("mode number: %d", bcd2(b[32]));
    warn("\tanalog system count: %d", hi4(b[33]));
    warn("\ttape transport number: %d\n", lo4(b[33]));
    warn("reel number: %d", bcd4(b[34], b[35]));
    warn("\tfile logicial number: %d", bcd3(b[36], b[37]));
    warn("\tshot point number: %d\n", bcd4(b[38], b[39]));
    warn("LC=%d, NF=%d, FG=%d, IC=%d\n", hi4(b[40]), lo4(b[40]), hi4(b[41]), lo4(b[41]));
    // Five digits from the low nibble of the first byte and the two bytes after it: 0x01 0x23 0x45
    // is 12345. The first byte's high nibble is ignored.
    warn("oscillator frequency: %d", bcd5(b[42], b[43], b[44]));
    warn("\toscillator amplitude: %d\n", bcd2(b[45]));
    warn("test signal: %d", lo4(b[46]));
    // This is byte 48; the last 16 bytes of the second block are read but not listed.
    warn("\tmain gain amplifier: %d\n", bcd2(b[47]));
}

void info_csh(const segd_channel_set_header& block, descale_byte_order order) {
    warn(
        "\n**********************************\n"
        "segd_channel_set_header (%2d bytes)\n"
        "**********************************\n",
        block_bytes(block));
    warn("scan type number: %2x", block.scan_type_number);
    warn("\tchannel set number: %2x\n", block.channel_set_number);
    // Times are recorded in units of 2 ms, so 3000 is listed as 6000 ms. The 16-bit value is
    // widened to int before doubling, so even 65535 does not wrap.
    warn("channel set start time: %d", block.start_time * 2);
    warn("\tchannel set end time: %d\n", block.end_time * 2);
    // The order's members are indexes into the two bytes and must be 0 or 1. With bytes 0x34 0x12
    // the default order lists 3412, and the swapped one (low 1, high 0) lists 1234.
    warn("descale multiplier: %02x%02x\n", block.descale_multiplier[order.low],
         block.descale_multiplier[order.high]);
    warn("number of channels: %02x%02x", block.number_of_channels[0], block.number_of_channels[1]);
    warn("\tchannel type (1=Seis, 8=Sig/unfiltered): %x\n", hi4(block.channel_type));
    // This is the exponent as recorded, not the number of samples it stands for.
    warn("sample/channel: %x", hi4(block.sample_channel_gain));
    warn("\tchannel gain: %x\n", lo4(block.sample_channel_gain));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    warn("alias filter frequency: %0.4hx", block.alias_filter_frequency);
    warn("\talias filter slope: %0.4hx\n", block.alias_filter_slope);
    warn("low cut filter frequency: %0.4hx", block.low_cut_filter_frequency);
    warn("\tlow cut filter slope: %0.4hx\n", block.low_cut_filter_slope);
    warn("first notch filter: %0.4hx", block.first_notch);
    warn("\tsecond: %0.4hx", block.second_notch);
    warn("\tthird: %0.4hx\n", block.third_notch);
    // Unlike the filter words above, this one is binary, so the digits are truly hexadecimal: set
    // 300 is listed as 012c.
    warn("extended channel set number: %0.4hx", block.extended_channel_set_number);
#pragma GCC diagnostic pop
    warn("\textended header flag: %x\n", hi4(block.extended_header_flag));
    warn("vertical stack: %2x\n", block.vertical_stack);
    warn("streamer cable number: %2x", block.streamer_cable_number);
    warn("\tarray forming: %2x\n", block.array_forming);
}

void info_ssh(const segd_sample_skew_header& block) {
    warn(
        "\n**********************************\n"
        "segd_sample_skew_header (%2d bytes)\n"
        "**********************************\n",
        block_bytes(block));
    warn("not decoded\n");
}

void info_ech(const segd_extended_header& block) {
    warn(
        "\n**********************************\n"
        "segd_extended_header (%2d bytes)\n"
        "**********************************\n",
        block_bytes(block));
    // Eight rows of four cover the 32 bytes exactly. The row count and the stride have to change
    // together, or the last rows would read past the block.
    for (int row = 0; row < 8; ++row) {
        const std::uint8_t* b = block.bytes + 4 * row;
        warn("%02x %02x %02x %02x\n", b[0], b[1], b[2], b[3]);
    }
}

void info_exh(const segd_external_header& block) {
    warn(
        "\n*******************************\n"
        "segd_external_header (%2d bytes)\n"
        "*******************************\n",
        block_bytes(block));
    // Two rows of 16 bytes, printed in pairs, make up the 32 bytes of the block.
    for (int row = 0; row < 2; ++row) {
        const std::uint8_t* b = block.bytes + 16 * row;
        warn("%02x%02x %02x%02x %02x%02x %02x%02x %02x%02x %02x%02x %02x%02x %02x%02x\n", b[0], b[1], b[2],
             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
}

void info_dth(const segd_dem_trace_header& block) {
    warn(
        "\n********************************\n"
        "segd_dem_trace_header (%2d bytes)\n"
        "********************************\n",
        block_bytes(block));
    // Packed decimal again, but without a precision, so leading zeros are dropped: 0x0123 is
    // listed as 123.
    warn("file number: %hx", block.file_number);
    warn("\tscan type: %x, channel set: %x\n", block.scan_type, block.channel_set);
    warn("trace_number: %02x%02x", block.trace_number[0], block.trace_number[1]);
    const std::uint8_t* timing = block.first_timing_word;
    warn("\tfirst timing word: %x%x%X\n", timing[0], timing[1], timing[2]);
    // The extension count is binary and printed in hexadecimal, so a trace with 10 extensions
    // shows a.
    warn("trace header extension: %x", block.the);
    warn("\tsample skew: %x", block.sample_skew);
    warn("\ttrace edit: %x\n", block.trace_edit);
    const std::uint8_t* window = block.time_break_window;
    warn("time break window: %02x%02x%02x\n", window[0], window[1], window[2]);
    warn("extended channel set number: %x%x", block.extended_channel_set_number[0],
         block.extended_channel_set_number[1]);
    const std::uint8_t* number = block.extended_file_number;
    warn("\textended file number: %x%x%x\n", number[0], number[1], number[2]);
}

void info_gt(const segd_general_trailer& block) {
    warn(
        "\n********************************\n"
        "segd_general_traler (%2d bytes)\n"
        "********************************\n",
        block_bytes(block));
    // A binary word already combined by the reader, hence decimal here; the spare bytes are not
    // listed.
    warn("General trailer number: %d", block.general_trailer_number);
    warn("\tchannel type identification: %01x\n", hi4(block.channel_type));
}
