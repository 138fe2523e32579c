// SEG-D Revision 3.0 and 3.1 records: header blocks, traces, trailers, their tape blocks and the trace
// records a correct conversion gives for them.
#include "segdgen/segd_writer_rev3.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "segd/segd_rev3.hpp"
#include "segdgen/calendar.hpp"
#include "segdgen/field_writer.hpp"

namespace segd_writer::rev3 {
namespace {

// A channel set descriptor fills three 32-byte blocks, and header_size counts it at this size.
// position_block borrows the constant because it also lays out 96 bytes at once.
constexpr std::size_t descriptor_size = 96;
constexpr std::size_t label_size = 128;

// POSIX times from which GPS time runs one more second ahead of UTC.
constexpr std::int64_t leap_steps[] = {
    362793600, 394329600, 425865600, 489024000, 567993600,  631152000,  662688000,  709948800,  741484800,
    773020800, 820454400, 867715200, 915148800, 1136073600, 1230768000, 1341100800, 1435708800, 1483228800,
};
constexpr std::int64_t gps_epoch = 315964800;  // 1980-01-06 in POSIX seconds

// Counts the steps already reached at this second, the step itself included: 0 before 362793600,
// 17 at 1483228799 and 18 from 1483228800 on. A new leap second needs just another entry in the
// table.
std::int64_t leap_seconds_at_utc(std::int64_t posix) {
    return std::count_if(std::begin(leap_steps), std::end(leap_steps),
                         [&](std::int64_t s) { return posix >= s; });
}

// The UTC second (POSIX) of a GPS second: the leap seconds are those of the UTC time, which lies at most
// as many seconds before the GPS second read as UTC.
std::int64_t utc_of_gps(std::int64_t gps_seconds) {
    // Read as UTC, the GPS second runs ahead by the leap seconds, so counting them here directly
    // would be wrong just before a step.
    const std::int64_t as_if_utc = gps_seconds + gps_epoch;
    // The inner count steps back to about the true UTC time, and the outer count is taken there.
    // For UTC 1483228799 the GPS second reads 1483228816: the inner count is 18, which leads to
    // 1483228798, where the outer count is 17, and 1483228816 - 17 gives 1483228799 again. The
    // inserted leap second itself, 1483228817, comes out as 1483228800, like the second after it.
    return as_if_utc - leap_seconds_at_utc(as_if_utc - leap_seconds_at_utc(as_if_utc));
}

// The float's bit pattern is written as an integer, so its bytes come out in file order whatever
// the host's byte order is.
void put_f32(const field_writer& w, int first, float value) {
    w.be(first, 4, std::bit_cast<std::uint32_t>(value), "f32");
}
void put_f64(const field_writer& w, int first, double value) {
    w.be(first, 8, std::bit_cast<std::uint64_t>(value), "f64");
}
void put_i64(const field_writer& w, int first, std::int64_t value) {
    w.be(first, 8, static_cast<std::uint64_t>(value), "timestamp");
}
void put_i32(const field_writer& w, int first, std::int32_t value) {
    w.be(first, 4, static_cast<std::uint32_t>(value), "i32");
}
// A line or point number in 5 bytes: 24 integer bits and 16 fraction bits, two's complement.
void put_fixed_24_16(const field_writer& w, int first, double value) {
    // Rounds to the nearest 1/65536 and keeps the low 40 bits, which makes negatives two's
    // complement: 100.5 becomes 0x0000648000 and -1 becomes 0xFFFFFF0000.
    w.be(first, 5, static_cast<std::uint64_t>(std::llround(value * 65536)) & 0xFFFFFFFFFF, "line or point");
}

// Fills the whole field: short text is padded with blanks on the right, longer text is cut at the
// width.
void put_text(const field_writer& w, int first, int width, const std::string& text) {
    for (int k = 0; k < width; ++k)
        w.byte(first + k, static_cast<std::uint8_t>(k < static_cast<int>(text.size()) ? text[k] : ' '));
}

struct counts {
    unsigned additional_headers;  // after block 1, blocks 2 and 3 included
    unsigned channel_sets, sample_skew;
    std::uint64_t trailer_blocks;
};

// Gathers the counts that blocks 1, 2 and 3 must agree on. The sizes come from the first scan
// type, and since the header has one field for each, a scan type that differs is refused. A record
// without scan types counts zero sets and zero skew blocks.
counts counts_of(const record& r) {
    counts c{2u + static_cast<unsigned>(r.general_headers.size()), 0, 0, 0};
    if (!r.scan_types.empty()) {
        c.channel_sets = static_cast<unsigned>(r.scan_types[0].channel_sets.size());
        c.sample_skew = static_cast<unsigned>(r.scan_types[0].sample_skew.size());
    }
    for (const scan_type& st : r.scan_types)
        if (st.channel_sets.size() != c.channel_sets || st.sample_skew.size() != c.sample_skew)
            throw std::invalid_argument("scan types of different sizes");
    // Each trailer unit takes one describing block plus its data rounded up to whole blocks: 33
    // bytes of data count 1 + 2 = 3 blocks, empty data counts 1. trailer must round the same way.
    for (const trailer_unit& u : r.trailers) c.trailer_blocks += 1 + (u.data.size() + 31) / 32;
    return c;
}

// Must add up to what header writes, since block 3 records it. One scan type with one channel set
// and nothing optional gives 32 * 3 + 96 = 192 bytes.
std::uint64_t header_size(const record& r, const counts& c) {
    return 32 * (1 + c.additional_headers) +
           r.scan_types.size() * (descriptor_size * c.channel_sets + block_size * c.sample_skew) +
           block_size * (r.extended_headers.size() + r.external_headers.size());
}

// The dominant interval in sixteenths of a millisecond, when it is a whole count below the escape.
std::optional<unsigned> sixteenths(std::uint32_t microseconds) {
    // 2000 microseconds give 32 and 125 give 2. 100 microseconds are 1.6 sixteenths and have no
    // whole count, and 16000 would be 256, beyond the byte; for both the caller writes the escape
    // 0xFF. The largest interval that passes is 15875, as 254.
    if (microseconds * 16 % 1000 != 0 || microseconds * 16 / 1000 >= 0xFF) return std::nullopt;
    return microseconds * 16 / 1000;
}

block general_header_1(const record& r, const counts& c) {
    block b{};
    const field_writer w{b};
    // For fields of two BCD digits: a count above 99, or any count when the record asks for
    // escapes, becomes all ones, and the real number is then found in block 2.
    const auto count = [&](const header_field& field, std::uint64_t value, const char* what) {
        w.bcd_or_all_ones(field, value, value > 99 || r.escapes, what);
    };
    // trace_bytes repeats this condition for its trace headers; change both together, or the
    // header and the traces disagree on where the file number stands.
    w.bcd_or_all_ones(gh1_field::file_number, r.file_number, r.file_number > 9999 || r.escapes,
                      "file number");
    w.be(gh1_field::format_code, r.format_code, "format code");
    w.bcd(gh1_field::year, static_cast<unsigned>(r.time.year % 100), "year");
    w.bcd(gh1_field::day.last_byte(), 3, static_cast<unsigned>(r.time.day), "day");
    // The count shares its byte with a digit of the day, so it has only four bits. 15 is the
    // escape, which leaves 14 as the largest count written here; beyond that, block 2 has the
    // number.
    w.nibble(gh1_field::gh_day.byte, 1, c.additional_headers > 14 || r.escapes ? 0xF : c.additional_headers);
    w.bcd(gh1_field::hour, static_cast<unsigned>(r.time.hour), "hour");
    w.bcd(gh1_field::minute, static_cast<unsigned>(r.time.minute), "minute");
    w.bcd(gh1_field::second, static_cast<unsigned>(r.time.second), "second");
    w.byte(gh1_field::manufacturer_code, r.manufacturer_code);
    const std::optional<unsigned> interval = sixteenths(r.dominant_interval);
    w.byte(gh1_field::base_scan_interval,
           static_cast<std::uint8_t>(interval && !r.escapes ? *interval : 0xFF));
    w.nibble(gh1_field::record_type_length.byte, 1, 8);  // a normal record
    // The record length goes to block 2 in microseconds; in extended recording mode there is none.
    w.bcd_or_all_ones(gh1_field::record_length.last_byte(), 3, 0, !r.extended_recording, "record length");
    // Unlike the counts after it, this one gets no all-ones form, so the number of scan types has
    // to fit the BCD digits of the field.
    w.bcd(gh1_field::scan_types_per_record, r.scan_types.size(), "scan types per record");
    count(gh1_field::channel_sets_per_scan_type, c.channel_sets, "channel sets per scan type");
    count(gh1_field::sample_skew_blocks, c.sample_skew, "sample skew blocks");
    count(gh1_field::extended_header_length, r.extended_headers.size(), "extended header blocks");
    count(gh1_field::external_header_length, r.external_headers.size(), "external header blocks");
    // Applied last, so that an override wins over anything derived above, the escapes included.
    w.apply(r.gh1_raw);
    return b;
}

// Holds the binary counterparts of the block 1 counts. They are filled in whether or not block 1
// escapes them, so for an ordinary record both blocks give the same numbers.
block general_header_2(const record& r, const counts& c) {
    block b{};
    const field_writer w{b};
    w.be(rev3_gh2_field::extended_file_number, r.file_number, "file number");
    w.be(rev3_gh2_field::extended_channel_sets, c.channel_sets, "channel sets per scan type");
    w.be(rev3_gh2_field::extended_header_blocks, r.extended_headers.size(), "extended header blocks");
    w.be(rev3_gh2_field::extended_skew_blocks, c.sample_skew, "sample skew blocks");
    w.byte(rev3_gh2_field::revision_number.byte, r.revision[0]);
    w.byte(rev3_gh2_field::revision_number.byte + 1, r.revision[1]);
    // All ones stands for a count not known when the header was written. The trailers are still
    // written, and block 3 still includes them in its record size.
    w.be(rev3_gh2_field::general_trailer_blocks, r.trailer_count_unknown ? 0xFFFFFFFF : c.trailer_blocks,
         "general trailer blocks");
    w.be(rev3_gh2_field::extended_record_length, r.extended_recording ? 0 : r.record_length, "record length");
    w.be(rev3_gh2_field::record_set_number, r.record_set, "record set number");
    w.be(rev3_gh2_field::extended_general_header_blocks, c.additional_headers,
         "additional general header blocks");
    w.be(rev3_gh2_field::dominant_interval, r.dominant_interval, "dominant interval");
    w.be(rev3_gh2_field::extended_external_blocks, r.external_headers.size(), "external header blocks");
    w.byte(rev3_gh2_field::type, 0x02);
    w.apply(r.gh2_raw);
    return b;
}

// Declared ahead because block 3 comes before the traces in the record but has to state their
// total size.
std::uint64_t trace_size(const record& r, const trace& t);

// The data size covers the header and the traces; the record size adds the trailers. With a
// 192-byte header, one trace of 20 + 32 + 400 bytes and a trailer unit of 3 blocks, the data size
// is 644 and the record size 740. A storage unit label is in neither.
block general_header_3(const record& r, const counts& c) {
    block b{};
    const field_writer w{b};
    std::uint64_t data = header_size(r, c);
    for (const trace& t : r.traces) data += trace_size(r, t);
    put_i64(w, gh3_field::time_zero.byte, r.time_zero);
    w.be(gh3_field::record_size, data + 32 * c.trailer_blocks, "record size");
    w.be(gh3_field::data_size, data, "data size");
    w.be(gh3_field::header_size, header_size(r, c), "header size");
    w.byte(gh3_field::extended_recording_mode, r.extended_recording);
    w.byte(gh3_field::relative_time_mode, r.relative_time);
    w.byte(gh3_field::type, 0x03);
    w.apply(r.gh3_raw);
    return b;
}

// scan_type_number and place count from 1. place, the set's position in its scan type, serves as
// the set number when the description leaves the number at 0; set_of resolves numbers by the same
// rule.
std::array<std::uint8_t, descriptor_size> descriptor(const channel_set& cs, unsigned scan_type_number,
                                                     unsigned place) {
    std::array<std::uint8_t, descriptor_size> d{};
    const field_writer w{d};
    w.bcd(rev3_csd_field::scan_type_number, scan_type_number, "scan type number");
    w.be(rev3_csd_field::channel_set_number, cs.number != 0 ? cs.number : place, "channel set number");
    w.byte(rev3_csd_field::channel_type, cs.channel_type);
    put_i32(w, rev3_csd_field::start_time.byte, cs.start_time);
    // The end time is the time of the last sample, not one interval past it: 100 samples at 2000
    // microseconds from 0 end at 198000. A set without samples ends where it starts, and the test
    // for zero keeps samples - 1 from wrapping.
    const std::int64_t last =
        cs.start_time + std::int64_t{cs.samples == 0 ? 0 : cs.samples - 1} * cs.interval;
    put_i32(w, rev3_csd_field::end_time.byte,
            static_cast<std::int32_t>(cs.samples == 0 ? cs.start_time : last));
    w.be(rev3_csd_field::samples, cs.samples, "samples per trace");
    put_f32(w, rev3_csd_field::descale_multiplier.byte, cs.descale_multiplier);
    w.be(rev3_csd_field::channels, cs.channels, "channels");
    w.be(rev3_csd_field::sample_interval, cs.interval, "sampling interval");
    w.byte(rev3_csd_field::array_forming, 0x01);  // no array forming
    // Written as the description gives it; the trace headers carry the number that extension_count
    // finds for each trace.
    w.byte(rev3_csd_field::extensions, cs.extensions);
    // Keeps the low four bits, so a larger value cannot spill into the other half of the byte.
    w.byte(rev3_csd_field::extended_header_gain, cs.gain_control & 0x0F);
    w.byte(rev3_csd_field::vertical_stack, 1);  // no stack
    w.byte(rev3_csd_field::type_1, 0x30);
    put_f32(w, rev3_csd_field::alias_filter_frequency.byte, cs.alias_filter);
    put_f32(w, rev3_csd_field::low_cut_filter_frequency.byte, cs.low_cut_filter);
    put_f32(w, rev3_csd_field::alias_filter_slope.byte, cs.alias_slope);
    put_f32(w, rev3_csd_field::low_cut_filter_slope.byte, cs.low_cut_slope);
    put_f32(w, rev3_csd_field::notch_frequency.byte, cs.notch);
    w.byte(rev3_csd_field::type_2, 0x31);
    put_text(w, rev3_csd_field::description.byte, rev3_csd_field::description.width,
             "SET " + std::to_string(cs.number != 0 ? cs.number : place));
    w.byte(rev3_csd_field::type_3, 0x32);
    w.apply(cs.raw);
    return d;
}

// Raw samples win over wanted values and are not checked against the record's format. Encoding
// leaves out the Sercel argument, so negatives of 0x8015, 0x8022 and 0x8024 are in one's
// complement.
encoded_samples samples_of(const record& r, const trace& t) {
    return t.raw_samples ? *t.raw_samples : encode_samples(r.format_code, t.samples);
}

// The first extension block is always there; the timestamp block and the further ones add to it.
// trace_bytes must append exactly this many, because the count goes into the trace header.
unsigned extension_count(const trace& t) {
    return 1 + (t.timestamp ? 1 : 0) + static_cast<unsigned>(t.more_extensions.size());
}

// Encodes the samples just to learn their length, so each trace is encoded once for block 3 and
// again when it is written.
std::uint64_t trace_size(const record& r, const trace& t) {
    return trace_header_size + block_size * extension_count(t) + samples_of(r, t).data.size();
}

// True for what 24 bits in two's complement cannot hold: fractions such as 10.5 and values outside
// -8388608 to 8388607. -1 is in range, but its pattern 0xFFFFFF is the very mark that sends the
// reader to the long field.
bool needs_extended_form(double v) {
    return v != std::floor(v) || v == -1 || v < -0x800000 || v >= 0x800000;
}

// A receiver line or point: the 24-bit field, or all ones there and the 40-bit fixed point field.
void put_line_point(const field_writer& w, const header_field& short_field, const header_field& long_field,
                    double value, bool extended) {
    if (extended || needs_extended_form(value)) {
        w.be(short_field, 0xFFFFFF, "line or point");
        put_fixed_24_16(w, long_field.byte, value);
    } else {
        // The cast goes through a signed integer because converting a negative double straight to
        // an unsigned type is undefined. -2 is written as 0xFFFFFE.
        w.be(short_field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)) & 0xFFFFFF,
             "line or point");
    }
}

}  // namespace

// The type takes byte 32, which leaves 31 for content; bytes not given stay zero.
block typed_block(std::uint8_t type, std::span<const std::uint8_t> content) {
    if (content.size() > 31) throw std::invalid_argument("a typed block holds 31 bytes");
    block b{};
    std::copy(content.begin(), content.end(), b.begin());
    b[31] = type;
    return b;
}

block text_block(std::uint8_t type, const std::string& text) {
    block b = typed_block(type);
    put_text(field_writer{b}, 1, 31, text.substr(0, 31));
    return b;
}

block timestamp_block(std::int64_t timestamp) {
    block b = typed_block(0x42);
    put_i64(field_writer{b}, 1, timestamp);
    return b;
}

// Laid out as one run of 96 bytes numbered from 1, then split into three blocks whose last bytes
// are the types 0x50, 0x51 and 0x52. They belong together, so add them to a trace in this order
// with nothing between.
std::array<block, 3> position_block(std::int64_t timestamp, double x, double y, double z) {
    std::array<std::uint8_t, descriptor_size> p{};
    const field_writer w{p};
    // Infinity marks a value that is not given: here the three f64 fields of the last block, and
    // above it, as f32, the three fields from byte 17.
    const double unset = std::numeric_limits<double>::infinity();
    put_i64(w, 1, timestamp);
    put_i64(w, 9, timestamp);
    for (int first : {17, 21, 25}) put_f32(w, first, std::numeric_limits<float>::infinity());
    w.be(29, 2, 0xFFFF, "bearing");
    w.byte(31, 2);  // measured
    w.byte(32, 0x50);
    put_f64(w, 33, x);
    put_f64(w, 41, y);
    put_f64(w, 49, z);
    w.byte(59, 1);
    w.byte(60, 1);
    w.byte(64, 0x51);
    for (int first : {65, 73, 81}) put_f64(w, first, unset);
    w.byte(96, 0x52);
    std::array<block, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) std::copy_n(p.begin() + 32 * k, 32, out[k].begin());
    return out;
}

block source_block(const source_description& s) {
    block b = typed_block(s.type);
    const field_writer w{b};
    w.be(1, 3, s.file_number, "file number");
    put_fixed_24_16(w, 4, s.line);
    put_fixed_24_16(w, 9, s.point);
    w.byte(14, s.index);
    // The iterator counts from 0 and the writer from 1, so this copy starts at byte 15; the one
    // below, at 27, starts at byte 28.
    std::copy(s.specific.begin(), s.specific.end(), b.begin() + 14);
    w.byte(19, s.source_id);
    w.byte(23, 1);                                                    // depth index
    for (int first : {24, 26, 30}) w.be(first, 2, 0x8000, "offset");  // unknown
    std::copy(s.specific_size.begin(), s.specific_size.end(), b.begin() + 27);
    return b;
}

// The inverse of utc_of_gps, in microseconds. 1980-01-06 00:00:00 gives 0; 2017-01-01 00:00:00 is
// POSIX 1483228800 and gives 1483228800 - 315964800 + 18 = 1167264018 seconds, times a million.
std::int64_t gps_time(const utc_time& t, std::int64_t microseconds) {
    const std::int64_t posix = posix_seconds({t.year, t.day, t.hour, t.minute, t.second});
    return (posix - gps_epoch + leap_seconds_at_utc(posix)) * 1000000 + microseconds;
}

// The label is text throughout and starts out as blanks, so the places that no field covers read
// as blanks and not as zero bytes.
bytes storage_unit_label(const record& r, std::size_t block_bytes) {
    bytes l(label_size, ' ');
    const field_writer w{l};
    put_text(w, 1, 4, "   1");
    put_text(w, 5, 5, "SD" + std::to_string(r.revision[0]) + "." + std::to_string(r.revision[1]));
    put_text(w, 10, 6, "RECORD");
    put_text(w, 16, 4, "B2");
    const std::string size = std::to_string(block_bytes);
    // Right-aligned in ten places: 32768 is written after five blanks. The number may have ten
    // digits at most, since the count of blanks would wrap below zero.
    put_text(w, 20, 10, std::string(10 - size.size(), ' ') + size);
    put_text(w, 40, 11, "11-AUG-2024");
    put_text(w, 51, 12, "TEST UNIT 1");
    put_text(w, 81, 24, "VARNOCK TESTS");
    put_text(w, 119, 10, "         0");
    return l;
}

// The order is fixed: the general headers, then for each scan type its descriptors followed by its
// own skew blocks, then the extended and external headers. counts_of runs first, so a record with
// uneven scan types throws before anything is built.
bytes header(const record& r) {
    const counts c = counts_of(r);
    bytes out;
    append(out, general_header_1(r, c));
    append(out, general_header_2(r, c));
    append(out, general_header_3(r, c));
    for (const block& b : r.general_headers) append(out, b);
    for (std::size_t st = 0; st < r.scan_types.size(); ++st) {
        const scan_type& s = r.scan_types[st];
        for (std::size_t cs = 0; cs < s.channel_sets.size(); ++cs)
            append(out, descriptor(s.channel_sets[cs], static_cast<unsigned>(st + 1),
                                   static_cast<unsigned>(cs + 1)));
        for (const block& b : s.sample_skew) append(out, b);
    }
    for (const block& b : r.extended_headers) append(out, b);
    for (const block& b : r.external_headers) append(out, b);
    return out;
}

bytes trace_bytes(const record& r, const trace& t) {
    const encoded_samples samples = samples_of(r, t);
    bytes out(trace_header_size + block_size);
    // The writers below point into out, and appending may move its storage. Both fixed parts, the
    // header and the first extension, must therefore be finished before the first append.
    const std::span<std::uint8_t> whole{out};
    const field_writer h{whole.first(trace_header_size)};
    const bool escaped_file = r.file_number > 9999 || r.escapes;
    h.bcd_or_all_ones(dth_field::file_number, r.file_number, escaped_file, "file number");
    // Filled only when the short field is escaped; otherwise these bytes stay zero.
    if (escaped_file) h.be(dth_field::extended_file_number, r.file_number, "extended file number");
    h.bcd(dth_field::scan_type, t.scan_type, "scan type");
    // Two BCD digits reach 99. The full number goes to the extended field in either case, and the
    // record's escapes setting has no effect here.
    h.bcd_or_all_ones(dth_field::channel_set, t.channel_set, t.channel_set > 99, "channel set");
    h.be(dth_field::extended_channel_set_number, t.channel_set, "extended channel set");
    // Four BCD digits reach 9999. Trace 10000 is written as all ones here, and its number goes to
    // the first extension block below.
    const bool escaped_trace = t.trace_number > 9999 || t.escape_trace_number;
    h.bcd_or_all_ones(dth_field::trace_number, t.trace_number, escaped_trace, "trace number");
    h.be(dth_field::the, extension_count(t), "trace header extensions");
    h.apply(t.header_raw);

    const field_writer e{whole.subspan(trace_header_size, block_size)};
    put_line_point(e, rev3_the1_field::receiver_line, rev3_the1_field::extended_receiver_line,
                   t.receiver_line, t.extended_line_point);
    put_line_point(e, rev3_the1_field::receiver_point, rev3_the1_field::extended_receiver_point,
                   t.receiver_point, t.extended_line_point);
    e.byte(rev3_the1_field::receiver_point_index, 1);
    e.byte(rev3_the1_field::group_index, 1);
    e.byte(rev3_the1_field::depth_index, 1);
    e.byte(rev3_the1_field::sensor_type, 0x02);  // geophone, vertical
    if (escaped_trace) e.be(rev3_the1_field::extended_trace_number, t.trace_number, "extended trace number");
    // Counts decoded values, not bytes. For raw samples it is the length of the values given with
    // them, which need not match the data.
    e.be(rev3_the1_field::samples, samples.values.size(), "samples");
    e.byte(rev3_the1_field::type, 0x40);
    e.apply(t.extension_raw);

    if (t.timestamp) append(out, timestamp_block(*t.timestamp));
    for (const block& b : t.more_extensions) append(out, b);
    append(out, samples.data);
    return out;
}

bytes trailer(const record& r) {
    bytes out;
    for (const trailer_unit& u : r.trailers) {
        // The same rounding as in counts_of, whose total blocks 2 and 3 report.
        const std::size_t data_blocks = (u.data.size() + 31) / 32;
        block d = typed_block(0x70);
        const field_writer w{d};
        w.byte(1, u.type);
        w.byte(2, u.encoding);
        w.be(5, 4, data_blocks, "trailer data blocks");
        put_text(w, 9, 16, u.description);
        append(out, d);
        // The last block is filled up with blanks for encoding 0x02 and with zeros for the others:
        // 33 bytes become 64, of which 31 are filler. Empty data adds nothing after the describing
        // block.
        bytes data(32 * data_blocks, u.encoding == 0x02 ? ' ' : 0);
        std::copy(u.data.begin(), u.data.end(), data.begin());
        append(out, data);
    }
    return out;
}

// Records follow one another with no separator. A label is written just before the record that
// carries it, here with the default block size.
bytes stream_of(std::span<const record> records) {
    bytes out;
    for (const record& r : records) {
        if (r.label) append(out, storage_unit_label(r));
        append(out, header(r));
        for (const trace& t : r.traces) append(out, trace_bytes(r, t));
        append(out, trailer(r));
    }
    return out;
}

tape tape_of(std::span<const record> records, std::size_t block_bytes) {
    tape t;
    // Cuts a part into blocks of block_bytes, the last one shorter: 2500 bytes at 1000 give 1000,
    // 1000 and 500. An empty part adds no block, which matters because an empty block is a file
    // mark. block_bytes must be above zero, or the loop would not advance.
    const auto cut = [&](const bytes& part) {
        for (std::size_t at = 0; at < part.size(); at += block_bytes)
            t.emplace_back(
                part.begin() + static_cast<std::ptrdiff_t>(at),
                part.begin() + static_cast<std::ptrdiff_t>(std::min(at + block_bytes, part.size())));
    };
    for (const record& r : records) {
        if (r.label) {
            t.push_back(storage_unit_label(r, block_bytes));
            // An empty entry is a file mark; this one separates the label from its record.
            t.emplace_back();
        }
        cut(header(r));
        // The traces are joined before cutting, so a trace may run across a block boundary, while
        // the header, the traces and the trailers each start a new block.
        bytes traces;
        for (const trace& tr : r.traces) append(traces, trace_bytes(r, tr));
        cut(traces);
        cut(trailer(r));
        t.emplace_back();
    }
    // Together with the mark after the last record this makes the double file mark that ends the
    // tape.
    t.emplace_back();
    return t;
}

record simple_record(const record_options& o) {
    record r;
    r.revision = o.revision;
    r.format_code = o.format_code;
    r.file_number = o.file_number;
    r.dominant_interval = o.interval;
    // The time of the last sample: 100 samples at 2000 microseconds give 198000. The zero case
    // keeps samples - 1 from wrapping.
    r.record_length = o.samples == 0 ? 0 : (o.samples - 1) * o.interval;
    r.time_zero = gps_time(r.time);
    scan_type st;
    // The auxiliary set goes in first and so becomes set 1, moving the seismic sets to 2 and on.
    // Zero for its samples or interval means the same as the seismic sets.
    if (o.aux_traces > 0)
        st.channel_sets.push_back({.channel_type = 0x20,
                                   .samples = o.aux_samples != 0 ? o.aux_samples : o.samples,
                                   .channels = o.aux_traces,
                                   .interval = o.aux_interval != 0 ? o.aux_interval : o.interval});
    for (unsigned k = 0; k < o.channel_sets; ++k)
        st.channel_sets.push_back(
            {.samples = o.samples, .channels = o.traces_per_set, .interval = o.interval});
    shot_options values{.format_code = o.format_code, .file_number = o.file_number, .seed = o.seed};
    // Runs on across the sets, while trace numbers restart at 1 in each, so that every trace asks
    // simple_trace_samples for its own index.
    std::size_t index = 0;
    for (unsigned cs = 0; cs < st.channel_sets.size(); ++cs) {
        values.samples = static_cast<unsigned>(st.channel_sets[cs].samples);
        for (std::uint32_t n = 1; n <= st.channel_sets[cs].channels; ++n)
            r.traces.push_back({.channel_set = cs + 1,
                                .trace_number = n,
                                .receiver_line = 10,
                                .receiver_point = 100.0 + n,
                                .samples = simple_trace_samples(values, index++)});
    }
    // Moved only now, because the loop above still reads the channel sets.
    r.scan_types.push_back(std::move(st));
    return r;
}

// ---- What a correct conversion writes ----

namespace {

// Lists just the types that need a code of their own here; the rest, 0x10 among them, go to the
// general mapping.
std::int16_t rev3_trace_id_code(std::uint8_t channel_type) {
    switch (channel_type) {
        case 0x21:
        case 0x22:
            return 4;  // time breaks
        case 0x96:
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xB3:
            return 6;  // sweeps
        default:
            return trace_id_code(channel_type);
    }
}

// Finds the set by its written number, or by its position when the number is 0, just as descriptor
// numbers it; the first match wins. Scan types count from 1, and at() throws for 0 or one too
// many. The result refers into r, which has to outlive it.
const channel_set& set_of(const record& r, const trace& t) {
    const scan_type& st = r.scan_types.at(t.scan_type - 1);
    for (std::size_t k = 0; k < st.channel_sets.size(); ++k) {
        const channel_set& cs = st.channel_sets[k];
        if ((cs.number != 0 ? cs.number : k + 1) == t.channel_set) return cs;
    }
    throw std::invalid_argument("a trace names a channel set that the record does not describe");
}

void set_time(expected_trace& e, std::int64_t posix) {
    const calendar_time c = calendar_of(posix);
    e.year_recorded = static_cast<std::int16_t>(c.year);
    e.day_of_year = static_cast<std::int16_t>(c.day);
    e.hour_of_day = static_cast<std::int16_t>(c.hour);
    e.minute_of_hour = static_cast<std::int16_t>(c.minute);
    e.second_of_minute = static_cast<std::int16_t>(c.second);
}

}  // namespace

std::vector<expected_trace> expected_traces(const record& r, const conversion& c) {
    // Block 1 holds two digits of the year, so the century comes from the pivot and not from the
    // description. With pivot 30, 24 gives 2024, while 30 and 85 give 1930 and 1985.
    const int two_digits = r.time.year % 100;
    expected_trace record_fields;
    record_fields.field_record_number = static_cast<std::int32_t>(r.file_number);
    set_time(record_fields, posix_seconds({two_digits >= c.pivot_year ? 1900 + two_digits : 2000 + two_digits,
                                           r.time.day, r.time.hour, r.time.minute, r.time.second}));
    const std::int64_t record_second =
        posix_seconds({record_fields.year_recorded, record_fields.day_of_year, record_fields.hour_of_day,
                       record_fields.minute_of_hour, record_fields.second_of_minute});
    std::vector<expected_trace> out;
    for (const trace& t : r.traces) {
        const channel_set& cs = set_of(r, t);
        // Skipped before anything is encoded; with aux set, traces of every channel type are kept.
        if (!c.aux && cs.channel_type != 0x10) continue;
        expected_trace e = record_fields;
        e.field_trace_number = static_cast<std::int32_t>(t.trace_number);
        e.trace_id_code = rev3_trace_id_code(cs.channel_type);
        // The field is a signed 16-bit number, so an interval of 40000 microseconds is expected as
        // 0.
        e.sample_interval = static_cast<std::int16_t>(cs.interval <= 32767 ? cs.interval : 0);
        // The first sample in microseconds from the second of the time fields.
        std::int64_t first_sample = cs.start_time;
        // A timestamp replaces the record's time for this trace. In relative mode it counts from
        // the record's second, otherwise it is GPS time. 1167264018250000 splits into a second
        // that is 2017-01-01 00:00:00 UTC and 250000 microseconds, which join first_sample and
        // give a delay of 250 ms when the set starts at 0. Rounding down keeps the remainder from
        // being negative: -1 becomes second -1 and 999999.
        if (r.extended_recording && t.timestamp) {
            const std::int64_t second = floor_div(*t.timestamp, 1000000);
            const std::int64_t posix = r.relative_time ? record_second + second : utc_of_gps(second);
            set_time(e, posix);
            first_sample += *t.timestamp - second * 1000000;
        }
        // Rounds down, so -1500 microseconds give -2 ms, then limits the result to the 16-bit
        // field where a plain cast would wrap.
        e.delay_time =
            static_cast<std::int16_t>(std::clamp<std::int64_t>(floor_div(first_sample, 1000), -32768, 32767));
        e.samples = samples_of(r, t).values;
        // Passes the exact microseconds and the set's true interval, not the rounded delay or the
        // interval field that may be 0, because the times of later pieces are worked out from
        // them.
        append_pieces(out, std::move(e), first_sample, cs.interval, c);
    }
    return out;
}

// The traces come in the order of the records and their trace lists, with nothing between or
// before them, to be compared byte for byte with a conversion of stream_of or tape_of.
bytes expected_output(std::span<const record> records, const conversion& c) {
    bytes out;
    for (const record& r : records)
        for (const expected_trace& t : expected_traces(r, c)) append(out, trace_record(t));
    return out;
}

}  // namespace segd_writer::rev3
