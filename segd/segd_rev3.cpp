// SEG-D Revision 3.0 and 3.1 blocks: readers, decoded values and listings.
#include "segd/segd_rev3.hpp"

#include <bit>
#include <cmath>

#include "par/par.hpp"
#include "segd/block_reader.hpp"
#include "segd/utc_time.hpp"

namespace {

// Pairs a block type byte with the name that listings print for it; name points at a string
// literal, so nothing here owns memory.
struct named_type {
    std::uint8_t type;
    const char* name;
};

// Searched from the top by rev3_block_name, so the order matters only if a type were entered
// twice: the first entry would win. Two types, 0x1A and 0x20, share one name on purpose, which
// means a name can't be mapped back to a single type.
constexpr named_type block_names[] = {
    {0x02, "general header block 2"},
    {0x03, "general header block 3"},
    {0x10, "vessel/crew identification"},
    {0x11, "survey area name"},
    {0x12, "client name"},
    {0x13, "job identification"},
    {0x14, "line identification"},
    {0x15, "vibrator source"},
    {0x16, "explosive source"},
    {0x17, "airgun source"},
    {0x18, "watergun source"},
    {0x19, "electromagnetic source"},
    {0x1A, "additional source information"},  // as one table of Revision 3.0 numbers it
    {0x1F, "other source"},
    {0x20, "additional source information"},
    {0x21, "source auxiliary channel reference"},
    {0x30, "channel set descriptor block 1"},
    {0x31, "channel set descriptor block 2"},
    {0x32, "channel set descriptor block 3"},
    {0x40, "trace header extension 1"},
    {0x41, "sensor information"},
    {0x42, "timestamp"},
    {0x43, "sensor calibration"},
    {0x44, "time drift"},
    {0x45, "electromagnetic source/receiver description"},
    {0x50, "position block 1"},
    {0x51, "position block 2"},
    {0x52, "position block 3"},
    {0x55, "coordinate reference system identification"},
    {0x56, "relative position"},
    {0x60, "orientation"},
    {0x61, "measurement"},
    {0x70, "general trailer description"},
};

// Takes raw bytes rather than calling isdigit, so neither the locale nor bytes above 0x7F affect
// the answer.
bool blank_or_digit(std::uint8_t c) {
    return c == ' ' || (c >= '0' && c <= '9');
}
bool digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Counts of general header block 1 that are all ones when block 2 holds them.
constexpr int all_ones_1_digit = 15;
// A digit of all ones counts as 15 in its decimal place, so FF gives 15 * 10 + 15 = 165. Two
// proper decimal digits stop at 99, so a real count can't be mistaken for this mark.
constexpr int all_ones_2_digits = 165;
// FFF gives 1500 + 150 + 15 = 1665, above the 999 that three proper digits can reach.
constexpr int all_ones_3_digits = 1665;
// FFFF gives 15000 + 1500 + 150 + 15 = 16665, above 9999. Both the file number and the trace
// number are tested against it.
constexpr int all_ones_4_digits = 16665;

void banner(const char* name, int bytes) {
    // The 11 extra stars cover " (", a size padded to two places and " bytes)". A 16-character
    // name such as segd_typed_block thus gets 27 stars, as long as its title line.
    const std::string stars(std::string(name).size() + 11, '*');
    warn("\n%s\n%s (%2d bytes)\n%s\n", stars.c_str(), name, bytes, stars.c_str());
}

void list_type(std::uint8_t type) {
    // The lookup gives null for a type it doesn't know, and passing null to %s is undefined, hence
    // the substitute in the next line.
    const char* name = rev3_block_name(type);
    warn("block type: %02x (%s)\n", type, name ? name : "unknown");
}

// The printable characters of a text field, the rest as '.'.
std::string text_of(const std::uint8_t* bytes, int width) {
    std::string text;
    // The field has a fixed width and no terminator, so a zero byte doesn't end the text: it
    // becomes '.' and the result has exactly width characters. The caller must make sure that many
    // bytes exist.
    for (int k = 0; k < width; ++k)
        text += bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.';
    return text;
}

void list_bytes(const std::uint8_t* bytes, int count) {
    // Sixteen bytes go on a line and the last line may be shorter: 23 bytes give lines of 16 and
    // 7. A count of zero prints nothing.
    for (int row = 0; row < count; row += 16) {
        std::string line;
        // Room for two hex digits, the space and the terminating zero.
        char hex[4];
        for (int k = row; k < row + 16 && k < count; ++k) {
            std::snprintf(hex, sizeof hex, "%02x ", bytes[k]);
            line += hex;
        }
        warn("%s\n", line.c_str());
    }
}

}  // namespace

// The table is tried first, and only types missing from it fall through to the range test. 0xC4
// therefore gives "user defined", while 0x33 gives null, which callers must handle before
// printing.
const char* rev3_block_name(std::uint8_t type) {
    for (const named_type& n : block_names)
        if (n.type == type) return n.name;
    return type >= 0xB0 ? "user defined" : nullptr;
}

// ---- Decoding ---------------------------------------------------------------------------------------

std::uint64_t be_unsigned(const std::uint8_t* bytes, int width) {
    // Starting from a 64-bit zero and shifting before each byte puts the first byte highest,
    // whatever the byte order of the host: 01 02 gives 1 * 256 + 2 = 258. Widths up to 8 fit;
    // beyond that the leading bytes would be shifted out.
    std::uint64_t value = 0;
    for (int k = 0; k < width; ++k) value = value << 8 | bytes[k];
    return value;
}

std::int64_t be_signed(const std::uint8_t* bytes, int width) {
    // Moves the field's sign bit up to bit 63, so that the arithmetic shift back down copies it
    // into the unused bits. For three bytes FF FF FE the shift is 40 and the result is -2. Width
    // must be 1 to 8, because a width of 0 would shift by 64, which is undefined.
    const int unused = 64 - 8 * width;
    return static_cast<std::int64_t>(be_unsigned(bytes, width) << unused) >> unused;
}

float be_float(const std::uint8_t* bytes) {
    // The bytes are first put in order as an integer and then reinterpreted bit for bit, so 3F 80
    // 00 00 gives 1.0. The narrowing to 32 bits is required because bit_cast accepts only types of
    // equal size.
    return std::bit_cast<float>(static_cast<std::uint32_t>(be_unsigned(bytes, 4)));
}

double be_double(const std::uint8_t* bytes) {
    // Same method as be_float, but the 64-bit integer already has the size of a double and needs
    // no narrowing.
    return std::bit_cast<double>(be_unsigned(bytes, 8));
}

// Tests only the first nine bytes: four blanks or digits, then "SD", a digit, a point and a digit.
// "   1SD3.0" passes, and so does a label whose sequence number is entirely blank. The revision
// digits may have any value, so a match doesn't by itself mean Revision 3.
bool looks_like_storage_unit_label(const std::uint8_t* first_32) {
    const std::uint8_t* b = first_32;
    for (int k = 0; k < 4; ++k)
        if (!blank_or_digit(b[k])) return false;
    return b[4] == 'S' && b[5] == 'D' && digit(b[6]) && b[7] == '.' && digit(b[8]);
}

// Merges the two header blocks into one set of values. Both must have been read already, since a
// field of block 1 that is all ones sends the lookup to block 2.
rev3_general_values decode_rev3_general_values(const segd_general_header_1& gh1,
                                               const segd_rev3_general_header_2& gh2) {
    // Chooses between the two blocks for one count. A file number with digits 1234 is returned as
    // it is, while FFFF arrives as 16665 and is replaced by the extended field. Each call must
    // pass the all-ones value for its own number of digits, or the mark would be taken for a
    // count.
    const auto escaped = [&](std::int64_t count, int all_ones, const header_field& extended) {
        return count == all_ones ? value_of(gh2, extended) : count;
    };
    rev3_general_values v;
    v.minor_revision = gh2.revision_number[1];
    v.file_number = escaped(value_of(gh1, gh1_field::file_number), all_ones_4_digits,
                            rev3_gh2_field::extended_file_number);
    // Only the high four bits of this byte hold the block count, hence the one-digit mark: 2 stays
    // 2, and 15 takes the count from block 2.
    v.general_header_blocks =
        escaped(hi4(gh1.gh_day), all_ones_1_digit, rev3_gh2_field::extended_general_header_blocks);
    // Taken from block 1 as it stands; unlike its neighbours it has no extended counterpart to
    // switch to here.
    v.scan_types = value_of(gh1, gh1_field::scan_types_per_record);
    v.channel_sets = escaped(value_of(gh1, gh1_field::channel_sets_per_scan_type), all_ones_2_digits,
                             rev3_gh2_field::extended_channel_sets);
    v.skew_blocks = escaped(value_of(gh1, gh1_field::sample_skew_blocks), all_ones_2_digits,
                            rev3_gh2_field::extended_skew_blocks);
    v.extended_blocks = escaped(value_of(gh1, gh1_field::extended_header_length), all_ones_2_digits,
                                rev3_gh2_field::extended_header_blocks);
    v.external_blocks = escaped(value_of(gh1, gh1_field::external_header_length), all_ones_2_digits,
                                rev3_gh2_field::extended_external_blocks);
    // Read from block 2 unconditionally, with no all-ones test.
    v.trailer_blocks = static_cast<std::uint32_t>(value_of(gh2, rev3_gh2_field::general_trailer_blocks));
    // Record length R as R1R2.R3 x 1.024 s, or all ones for block 2's microseconds.
    const int length = bcd3(gh1.record_type_length, gh1.record_length);
    // One unit of the last digit is 0.1 * 1.024 s, or 102400 microseconds. Digits 060 give 60 *
    // 102400 = 6144000 microseconds, which is 6.0 * 1.024 s. Even 999 gives 102297600, well within
    // an int.
    v.record_length_us =
        length == all_ones_3_digits
            ? static_cast<std::uint32_t>(value_of(gh2, rev3_gh2_field::extended_record_length))
            : static_cast<std::uint32_t>(length * 102400);
    // This byte is plain binary in sixteenths of a millisecond, so its mark is 0xFF itself and not
    // 165. Multiplying before dividing keeps intervals under a millisecond: 32 gives 2000
    // microseconds and 8 gives 500, where dividing first would turn 8 into 0. A remainder is
    // dropped, so 1 gives 62.
    v.dominant_interval_us =
        gh1.base_scan_interval == 0xFF
            ? static_cast<std::uint32_t>(value_of(gh2, rev3_gh2_field::dominant_interval))
            : static_cast<std::uint32_t>(gh1.base_scan_interval * 1000 / 16);
    return v;
}

// Either mode counts as set only when its byte is exactly 1; any other value reads as false.
// info_gh3 prints the raw bytes, so an unexpected value can still be seen there.
rev3_record_sizes decode_rev3_record_sizes(const segd_general_header_3& gh3) {
    return {
        .time_zero = value_of(gh3, gh3_field::time_zero),
        .record_size = static_cast<std::uint64_t>(value_of(gh3, gh3_field::record_size)),
        .data_size = static_cast<std::uint64_t>(value_of(gh3, gh3_field::data_size)),
        .header_size = static_cast<std::uint32_t>(value_of(gh3, gh3_field::header_size)),
        .extended_recording = gh3.extended_recording_mode == 1,
        .relative_time = gh3.relative_time_mode == 1,
    };
}

// Keeps a subset of the descriptor: the end time, the filter delay and the second and third notch
// frequencies are left out, and info_rev3_csd reads those from the block itself. Floating-point
// fields go through be_float, whole numbers through the field table. The gain code is the low half
// of a byte whose high half is the extended header flag.
rev3_channel_set decode_rev3_channel_set(const segd_rev3_channel_set_descriptor& d) {
    return {
        .scan_type = static_cast<int>(value_of(d, rev3_csd_field::scan_type_number)),
        .number = static_cast<int>(value_of(d, rev3_csd_field::channel_set_number)),
        .channel_type = d.channel_type,
        .start_time_us = static_cast<std::int32_t>(value_of(d, rev3_csd_field::start_time)),
        .samples = static_cast<std::uint32_t>(value_of(d, rev3_csd_field::samples)),
        .descale_multiplier = be_float(d.descale_multiplier),
        .channels = static_cast<std::uint32_t>(value_of(d, rev3_csd_field::channels)),
        .interval_us = static_cast<std::uint32_t>(value_of(d, rev3_csd_field::sample_interval)),
        .extensions = d.extensions,
        .gain_control = lo4(d.extended_header_gain),
        .alias_filter_hz = be_float(d.alias_filter_frequency),
        .low_cut_hz = be_float(d.low_cut_filter_frequency),
        .alias_filter_slope = be_float(d.alias_filter_slope),
        .low_cut_slope = be_float(d.low_cut_filter_slope),
        .notch_hz = be_float(d.notch_frequency[0]),
    };
}

int rev3_trace_scan_type(const segd_dem_trace_header& dth) {
    return static_cast<int>(value_of(dth, dth_field::scan_type));
}

// The raw byte is compared with 0xFF before decoding, and only then is the field chosen, so one of
// the two fields is read and the other ignored.
int rev3_trace_channel_set(const segd_dem_trace_header& dth) {
    return static_cast<int>(value_of(
        dth, dth.channel_set == 0xFF ? dth_field::extended_channel_set_number : dth_field::channel_set));
}

std::int64_t rev3_trace_number(const segd_dem_trace_header& dth,
                               const segd_rev3_trace_header_extension_1& e) {
    // Four digits reach 9999; FFFF decodes to 16665 and means the number is in the extension.
    // Trace 0421 is returned as 421 without looking at the extension, but the caller must have
    // read it beforehand for the other case.
    const std::int64_t number = value_of(dth, dth_field::trace_number);
    return number == all_ones_4_digits ? value_of(e, rev3_the1_field::extended_trace_number) : number;
}

namespace {

// The raw bytes decide, not the value: all ones in the 24-bit field is also -1.
double line_or_point(const std::uint8_t* short_field, const std::uint8_t* long_field) {
    // The long form has 24 whole bits and 16 fraction bits, so the integer is scaled by 2 to the
    // power -16: 00 00 65 80 00 gives 101.5. A double holds all 40 bits exactly. A line number of
    // -1 has to use this form, as FF FF FF 00 00.
    if (be_unsigned(short_field, 3) == 0xFFFFFF)
        return std::ldexp(static_cast<double>(be_signed(long_field, 5)), -16);
    return static_cast<double>(be_signed(short_field, 3));
}

}  // namespace

double rev3_receiver_line(const segd_rev3_trace_header_extension_1& e) {
    return line_or_point(e.receiver_line, e.extended_receiver_line);
}

double rev3_receiver_point(const segd_rev3_trace_header_extension_1& e) {
    return line_or_point(e.receiver_point, e.extended_receiver_point);
}

// ---- Readers ----------------------------------------------------------------------------------------

int get_typed_block(segd_typed_block& block, byte_stream* in) {
    // No field table is used here, unlike the readers below, because the meaning of the contents
    // depends on the type; info_typed_block interprets them later.
    return read_block(block, in);
}

int get_gh3(segd_general_header_3& block, byte_stream* in) {
    // The reader's result is passed back unchanged, so judging it is left to the caller.
    return read_fields<gh3_field::table>(block, in);
}

int get_rev3_csd(segd_rev3_channel_set_descriptor& block, byte_stream* in) {
    return read_fields<rev3_csd_field::table>(block, in);
}

int get_rev3_the1(segd_rev3_trace_header_extension_1& block, byte_stream* in) {
    return read_fields<rev3_the1_field::table>(block, in);
}

// ---- Listings ---------------------------------------------------------------------------------------

void info_storage_unit_label(const std::uint8_t* l) {
    banner("segd_storage_unit_label", storage_unit_label_bytes);
    warn("storage unit sequence number: %s", text_of(l, 4).c_str());
    // These five characters, such as "SD3.0", are the ones looks_like_storage_unit_label tests
    // from offset 4 on.
    warn("\tseg-d revision: %s", text_of(l + 4, 5).c_str());
    warn("\tstructure: %s\n", text_of(l + 9, 6).c_str());
    warn("binding edition: %s", text_of(l + 15, 4).c_str());
    warn("\tmaximum block size: %s\n", text_of(l + 19, 10).c_str());
    warn("producer organisation code: %s", text_of(l + 29, 10).c_str());
    warn("\tcreation date: %s\n", text_of(l + 39, 11).c_str());
    warn("serial number: %s", text_of(l + 50, 12).c_str());
    // The serial number ends at offset 62 and this field starts at 68; the six bytes between them
    // are not listed.
    warn("\texternal label name: %s\n", text_of(l + 68, 12).c_str());
    warn("recording entity: %s\n", text_of(l + 80, 24).c_str());
    warn("user defined: %s", text_of(l + 104, 14).c_str());
    warn("\tmaximum shot records per field record: %s\n", text_of(l + 118, 10).c_str());
}

// Shows the extended fields as stored, even when block 1 holds the real count and they are not in
// use. decode_rev3_general_values gives the values that apply.
void info_rev3_gh2(const segd_rev3_general_header_2& b) {
    banner("segd_rev3_general_header_2", block_bytes(b));
    warn("extended file number: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_file_number)));
    warn("extended channel sets/scantype: %llu",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_channel_sets)));
    warn("\textended skew blocks: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_skew_blocks)));
    warn("extended header blocks: %llu",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_header_blocks)));
    warn("\textended external blocks: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_external_blocks)));
    // Printed in hex as two bytes, so 03 01 appears as 0301; the second byte is what the decoder
    // keeps as the minor revision.
    warn("seg-d revision number: %02x%02x\n", b.revision_number[0], b.revision_number[1]);
    warn("general trailer number of blocks: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::general_trailer_blocks)));
    warn("extended record length: %llu microseconds\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_record_length)));
    warn("record set number: %llu",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::record_set_number)));
    warn("\textended general header blocks: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::extended_general_header_blocks)));
    warn("dominant sampling interval: %llu microseconds\n",
         static_cast<unsigned long long>(value_of(b, rev3_gh2_field::dominant_interval)));
    list_type(b.type);
}

void info_gh3(const segd_general_header_3& b) {
    const rev3_record_sizes s = decode_rev3_record_sizes(b);
    banner("segd_general_header_3", block_bytes(b));
    warn("time zero: %lld microseconds\n", static_cast<long long>(s.time_zero));
    warn("record size: %llu", static_cast<unsigned long long>(s.record_size));
    warn("\tdata size: %llu", static_cast<unsigned long long>(s.data_size));
    warn("\theader size: %u\n", s.header_size);
    // Printed from the block and not from the decoded flags, which would hide any value other than
    // 1.
    warn("extended recording mode: %d", b.extended_recording_mode);
    warn("\trelative time mode: %d\n", b.relative_time_mode);
    list_type(b.type);
}

void info_rev3_csd(const segd_rev3_channel_set_descriptor& b) {
    const rev3_channel_set s = decode_rev3_channel_set(b);
    banner("segd_rev3_channel_set_descriptor", block_bytes(b));
    warn("scan type number: %d", s.scan_type);
    warn("\tchannel set number: %d\n", s.number);
    warn("channel type: %02x\n", s.channel_type);
    warn("channel set start time: %d", s.start_time_us);
    // Not part of the decoded channel set, so it is read from the block.
    warn("\tchannel set end time: %d microseconds\n",
         static_cast<int>(value_of(b, rev3_csd_field::end_time)));
    warn("samples per trace: %u", s.samples);
    warn("\tsampling interval: %u microseconds\n", s.interval_us);
    warn("descale multiplier: %.7g\n", static_cast<double>(s.descale_multiplier));
    warn("number of channels: %u", s.channels);
    warn("\ttrace header extensions: %d\n", s.extensions);
    warn("array forming: %02x", b.array_forming);
    warn("\textended header flag: %x", hi4(b.extended_header_gain));
    warn("\tgain control: %x\n", lo4(b.extended_header_gain));
    warn("vertical stack: %d", b.vertical_stack);
    warn("\tstreamer cable number: %d\n", b.streamer_cable_number);
    warn("alias filter frequency: %g", static_cast<double>(be_float(b.alias_filter_frequency)));
    warn("\talias filter slope: %g\n", static_cast<double>(be_float(b.alias_filter_slope)));
    warn("low cut filter frequency: %g", static_cast<double>(be_float(b.low_cut_filter_frequency)));
    warn("\tlow cut filter slope: %g\n", static_cast<double>(be_float(b.low_cut_filter_slope)));
    warn("first notch filter: %g", static_cast<double>(be_float(b.notch_frequency[0])));
    warn("\tsecond: %g", static_cast<double>(be_float(b.notch_frequency[1])));
    warn("\tthird: %g\n", static_cast<double>(be_float(b.notch_frequency[2])));
    warn("filter phase: %d", b.filter_phase);
    warn("\tphysical unit: %02x", b.physical_unit);
    warn("\tfilter delay: %llu microseconds\n",
         static_cast<unsigned long long>(value_of(b, rev3_csd_field::filter_delay)));
    // The size comes from the array itself, so this works only while description stays an array
    // member and not a pointer.
    warn("description: %s\n", text_of(b.description, sizeof b.description).c_str());
    warn("block types: %02x %02x %02x\n", b.type_1, b.type_2, b.type_3);
}

void info_rev3_the1(const segd_rev3_trace_header_extension_1& b) {
    banner("segd_rev3_trace_header_extension_1", block_bytes(b));
    // Sixteen digits keep the fraction visible: the smallest step is 1/65536, about 0.000015, and
    // the whole part can have seven digits. The default six digits of %g would round it away.
    warn("receiver line: %.16g", rev3_receiver_line(b));
    warn("\treceiver point: %.16g", rev3_receiver_point(b));
    // The byte is reinterpreted as signed before widening, so FF prints as -1 and not 255.
    warn("\treceiver point index: %d\n", static_cast<int>(static_cast<std::int8_t>(b.receiver_point_index)));
    warn("reshoot index: %d", b.reshoot_index);
    warn("\tgroup index: %d", b.group_index);
    warn("\tdepth index: %d\n", b.depth_index);
    warn("sensor type: %02x", b.sensor_type);
    // The stored field, printed whether or not the trace header refers to it; rev3_trace_number
    // makes that choice.
    warn("\textended trace number: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_the1_field::extended_trace_number)));
    warn("samples in this trace: %llu\n",
         static_cast<unsigned long long>(value_of(b, rev3_the1_field::samples)));
    warn("sensor moving: %d", b.sensor_moving);
    warn("\tphysical unit: %02x\n", b.physical_unit);
    list_type(b.type);
}

void info_typed_block(const segd_typed_block& b) {
    banner("segd_typed_block", block_bytes(b));
    list_type(b.type);
    // Only adds a readable line for types whose layout is handled here. A new case must stay
    // within b.bytes and needs its break, or the next case would print its own reading of the same
    // bytes.
    switch (b.type) {
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x55:
            warn("text: %s\n", text_of(b.bytes, sizeof b.bytes).c_str());
            break;
        case block_type_timestamp:
        case block_type_position:
            // The first eight bytes are a signed count, so a time before the zero point prints as
            // negative.
            warn("time: %lld microseconds\n", static_cast<long long>(be_signed(b.bytes, 8)));
            break;
        case 0x51:
        case 0x52:
            // Three big-endian doubles side by side at offsets 0, 8 and 16. Seventeen significant
            // digits are enough to recover each double exactly from the listing.
            warn("coordinates: %.17g %.17g %.17g\n", be_double(b.bytes), be_double(b.bytes + 8),
                 be_double(b.bytes + 16));
            break;
        case block_type_trailer_description:
            warn("trailer type: %02x", b.bytes[0]);
            warn("\tencoding: %02x", b.bytes[1]);
            // The four-byte count starts at offset 4; bytes 2 and 3 have no line of their own and
            // appear only in the hex dump.
            warn("\tdata blocks: %llu\n", static_cast<unsigned long long>(be_unsigned(b.bytes + 4, 4)));
            warn("description: %s\n", text_of(b.bytes + 8, 16).c_str());
            break;
        default:
            break;
    }
    // Runs for every type after the switch, so blocks that no case interprets, and bytes that a
    // case skips, still show up in the listing.
    list_bytes(b.bytes, sizeof b.bytes);
}
