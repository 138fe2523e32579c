// A SEG-D writer for tests and tools: header blocks, sample encodings, whole shot records and the trace
// records a correct conversion gives for them.
#include "segdgen/segd_writer.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "segd/segd.hpp"
#include "segdgen/calendar.hpp"
#include "segdgen/field_writer.hpp"

namespace segd_writer {
namespace {

// ---- Sample formats ----

// How negative mantissas are recorded: one's complement (two's for a Sercel reader), two's complement, or
// a sign bit over the magnitude.
enum class negatives { complement, twos, sign_magnitude };

// A format whose sample is m x 2^(exponent_weight x c + bias), with an integer mantissa m of magnitude
// below 2^mantissa_bits and an exponent c from 0 to max_exponent, stored at exponent_shift of the sample
// word; the sign bit is the word's top bit. The integer formats have no exponent.
struct scaled_format {
    std::uint16_t code;
    int sample_bytes;
    // Sign bit, exponent bits and mantissa bits fill the sample word in the rows below: 8024 has 1
    // + 3 + 12 = 16 bits for its two bytes. In 8015 the sign and mantissa alone take the 16, as
    // its exponents live elsewhere.
    int mantissa_bits;
    int exponent_weight;
    // Where there is an exponent, the bias makes the mantissa a fraction. For 8024 it cancels the
    // 12 mantissa bits, so at c = 0 the values stay below 1 and at c = 7 the step is 2^(14 - 12) =
    // 4, giving a largest value of 4095 x 4 = 16380.
    int bias;
    int max_exponent;
    int exponent_shift;
    negatives negative;
};

// 0x8015 keeps the exponents of four samples in one word ahead of their 16-bit mantissa words.
constexpr std::uint16_t format_20_bit = 0x8015;
// The two IEEE codes have no row in scaled_formats, so callers must branch on them before
// scaled_format_of, which would throw for them.
constexpr std::uint16_t format_ieee = 0x8058;
constexpr std::uint16_t format_ieee_double = 0x8080;

// The little-endian formats (9036, 9038, 9058, 9080) are their 80xx format with the bytes of every sample
// reversed; 0 for any other code.
std::uint16_t big_endian_twin(std::uint16_t code) {
    switch (code) {
        case 0x9036:
        case 0x9038:
        case 0x9058:
        case 0x9080:
            return static_cast<std::uint16_t>(code - 0x1000);
        default:
            // Zero is no format code, so callers can test the result directly in an if.
            return 0;
    }
}
constexpr scaled_format scaled_formats[] = {
    {0x8015, 2, 15, 1, -15, 15, 0, negatives::complement},
    {0x8022, 1, 4, 2, -4, 7, 4, negatives::complement},
    {0x8024, 2, 12, 2, -12, 7, 12, negatives::complement},
    {0x8036, 3, 23, 0, 0, 0, 0, negatives::twos},
    {0x8038, 4, 31, 0, 0, 0, 0, negatives::twos},
    {0x8042, 1, 5, 4, -5, 3, 5, negatives::sign_magnitude},
    {0x8044, 2, 13, 4, -13, 3, 13, negatives::sign_magnitude},
    {0x8048, 4, 24, 4, -280, 127, 24, negatives::sign_magnitude},
};

// The reference is to a row of a constant table with static storage, so a scaled_encoder may keep
// it for as long as it likes.
const scaled_format& scaled_format_of(std::uint16_t code) {
    for (const scaled_format& f : scaled_formats)
        if (f.code == code) return f;
    // Four hex digits and the terminating zero; a 16-bit code cannot need more.
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04x", code);
    throw std::invalid_argument(std::string("no demultiplexed sample format ") + digits);
}

struct scaled_value {
    std::int64_t mantissa;
    // The stored exponent c, an index into step and inverse_step, and not the power of two itself.
    int exponent;
};

// A scaled format made ready for one Sercel flag: the mantissa and value ranges and the power of two of
// every exponent, so that encoding a sample takes multiplications only.
struct scaled_encoder {
    const scaled_format& f;
    bool sercel;
    double low, high;                                // mantissa range
    double lowest, highest;                          // value range
    // 128 entries because the 7-bit exponent of 8048 runs to 127. Entries past the format's
    // max_exponent stay zero and must not be used.
    std::array<double, 128> step{}, inverse_step{};  // 2^(weight x c + bias) and its inverse
};

// Works out the mantissa range from the way negatives are stored. With 15 mantissa bits the
// largest is 32767; the lowest is -32767 in one's complement or sign and magnitude, and -32768 in
// two's complement, which the Sercel flag selects for the formats marked complement.
scaled_encoder prepare(const scaled_format& f, bool sercel) {
    const auto largest = static_cast<double>((std::int64_t{1} << f.mantissa_bits) - 1);
    const bool twos = f.negative == negatives::twos || (f.negative == negatives::complement && sercel);
    scaled_encoder e{f, sercel, twos ? -largest - 1 : -largest, largest, 0, 0, {}, {}};
    for (int c = 0; c <= f.max_exponent; ++c) {
        e.step[c] = std::ldexp(1.0, f.exponent_weight * c + f.bias);
        e.inverse_step[c] = 1 / e.step[c];  // exact: a power of two
    }
    // The value range is that of the largest exponent, since the step grows with c. nearest clamps
    // to it before it picks an exponent.
    e.lowest = e.low * e.step[f.max_exponent];
    e.highest = e.high * e.step[f.max_exponent];
    return e;
}

// The representable value nearest to `wanted`. Among the exponents whose mantissa range holds it the
// smallest is the finest grid, and it holds every coarser grid point of that range, so that one wins;
// beyond the largest exponent's range the mantissa is clamped.
scaled_value nearest(const scaled_encoder& e, double wanted) {
    // Estimates the exponent from the bits of the double, then lets the loop below correct the
    // estimate upwards. The input must not be NaN, which encode_samples has already refused;
    // infinities end up at the edge of the range through the clamp.
    const scaled_format& f = e.f;
    wanted = std::clamp(wanted, e.lowest, e.highest);
    int c = 0;
    if (wanted != 0 && f.max_exponent > 0) {
        // |wanted| < 2^k, from the exponent bits of the double; the mantissa fits once the step reaches
        // 2^(k - mantissa_bits). Subnormal doubles come out lower still, which gives c = 0 as well.
        const int k = static_cast<int>((std::bit_cast<std::uint64_t>(wanted) >> 52) & 0x7FF) - 1022;
        // Worked for 8024 and 5.0: the exponent bits give k = 3, so needed = 3 - 12 + 12 = 3 and c
        // = (3 + 1) / 2 = 2. The step is then 2^-8 and the mantissa 1280; at c = 1 it would be
        // 5120, above the limit of 4095.
        const int needed = k - f.mantissa_bits - f.bias;
        // Division rounded up, as a step that is one power of two short would overflow the
        // mantissa. The weight is not zero here because the integer formats, with max_exponent 0,
        // never enter this branch.
        c = needed <= 0 ? 0 : std::min((needed + f.exponent_weight - 1) / f.exponent_weight, f.max_exponent);
        // In two's complement -2^mantissa_bits fits as well: a negative power of two may go one lower.
        if (wanted < 0 && e.low < -e.high && c > 0) --c;
    }
    // Rounding can push the mantissa just past its range, and then the next exponent is tried. In
    // 8022, 0.99 at c = 0 gives 15.84, rounded to 16 against a limit of 15; at c = 1 it gives
    // 3.96, rounded to 4, which stands for 1.0. The loop ends at max_exponent at the latest.
    for (;; ++c) {
        const double m = std::nearbyint(wanted * e.inverse_step[c]);
        if ((m >= e.low && m <= e.high) || c == f.max_exponent)
            return {static_cast<std::int64_t>(std::clamp(m, e.low, e.high)), c};
    }
}

// Packs sign, exponent and mantissa into one word, right-aligned for put_be. In 8022 the mantissa
// -3 with c = 2 is stored as -3 + 15 = 12 under 0x80 and 0x20, so 0xAC. In 8042 the mantissa -3
// with c = 1 keeps its magnitude: 0x80, 0x20 and 3 make 0xA3.
std::uint64_t sample_word(const scaled_encoder& e, scaled_value v) {
    const scaled_format& f = e.f;
    const std::uint64_t exponent = static_cast<std::uint64_t>(v.exponent) << f.exponent_shift;
    if (v.mantissa >= 0) return exponent | static_cast<std::uint64_t>(v.mantissa);
    // One's complement stores m + 2^bits - 1, two's complement m + 2^bits, under the sign bit.
    const bool ones = f.negative == negatives::complement && !e.sercel;
    // For a mantissa within the encoder's range the field is never negative, so it cannot spill
    // into the exponent or sign bits: the lowest mantissa of the complement forms gives 0, and in
    // 8036 the mantissa -1 gives 0x7FFFFF, which becomes 0xFFFFFF with the sign bit.
    const std::int64_t field = f.negative == negatives::sign_magnitude
                                   ? -v.mantissa
                                   : v.mantissa + static_cast<std::int64_t>(e.high) + (ones ? 0 : 1);
    return std::uint64_t{1} << (8 * f.sample_bytes - 1) | exponent | static_cast<std::uint64_t>(field);
}

// The nearest float, as a decoder rounds: ties to even, and from halfway past the largest float an
// infinity (done here because the cast is undefined beyond the float range).
float to_float(double value) {
    // The midpoint between FLT_MAX, 0x1.fffffep127, and 2^128. A value exactly here is a tie that
    // goes to 2^128, which is why the test below is >= and not >.
    constexpr double overflow = 0x1.ffffffp127;
    if (std::fabs(value) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), value);
    return static_cast<float>(value);
}

// The product is exact in a double, as a mantissa has at most 32 bits and the step is a power of
// two. The one rounding is therefore that of to_float: the 8038 mantissa 16777217 comes out as
// 16777216.0.
float value_of(const scaled_encoder& e, scaled_value v) {
    return to_float(static_cast<double>(v.mantissa) * e.step[v.exponent]);
}

void encode_ieee(std::span<const double> wanted, encoded_samples& out) {
    // The encoders size the data in one go and append to the values, so they expect `out` to
    // arrive with no values in it.
    out.data.resize(4 * wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Clamping first keeps the cast within the float range, so an infinite or huge request is
        // recorded as plus or minus FLT_MAX. The double format below has no such clamp and can
        // carry values that decode to an infinity.
        const float value = static_cast<float>(std::clamp(wanted[i], -double{FLT_MAX}, double{FLT_MAX}));
        put_be(&out.data[4 * i], 4, std::bit_cast<std::uint32_t>(value));
        // The bytes keep the sign of a negative zero, 0x80000000, while the expected value does
        // not; the two differ on purpose here.
        out.values.push_back(value == 0 ? 0.0f : value);  // the reader turns a negative zero into +0.0
    }
}

// Doubles as they are; the decoder gives the nearest float of each (an infinity beyond the float range).
void encode_ieee_double(std::span<const double> wanted, encoded_samples& out) {
    out.data.resize(8 * wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        put_be(&out.data[8 * i], 8, std::bit_cast<std::uint64_t>(wanted[i]));
        out.values.push_back(to_float(wanted[i]) + 0.0f);  // +0.0 for every zero, as for 8058
    }
}

// Writes each sample as a word of its own. The expected value is computed from the same mantissa
// and exponent that were packed, so it shows the rounding of the format and not the value asked
// for.
void encode_words(const scaled_encoder& e, std::span<const double> wanted, encoded_samples& out) {
    const int size = e.f.sample_bytes;
    out.data.resize(size * wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const scaled_value v = nearest(e, wanted[i]);
        put_be(&out.data[size * i], size, sample_word(e, v));
        out.values.push_back(value_of(e, v));
    }
}

// 0x8015: groups of four samples in 10 bytes, an exponent word (sample 1 in bits 12-15) and then the four
// mantissas; the samples that a last group lacks are zeros.
void encode_groups(const scaled_encoder& e, std::span<const double> wanted, encoded_samples& out) {
    // Rounded up: 5 samples take 2 groups and 20 bytes. The resize below fills them with zeros,
    // which is what leaves the missing samples and their exponents at zero.
    const std::size_t groups = (wanted.size() + 3) / 4;
    out.data.resize(10 * groups);
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint8_t* group = &out.data[10 * g];
        std::uint64_t exponents = 0;
        for (std::size_t j = 0; j < 4 && 4 * g + j < wanted.size(); ++j) {
            const scaled_value v = nearest(e, wanted[4 * g + j]);
            // The shifts are 12, 8, 4 and 0. An exponent is at most 15 in this format, so it stays
            // within its own nibble.
            exponents |= static_cast<std::uint64_t>(v.exponent) << (12 - 4 * j);
            // The exponent is passed as 0 because this format's exponent_shift is 0: sample_word
            // would otherwise mix the exponent into the low bits of the mantissa.
            put_be(group + 2 + 2 * j, 2, sample_word(e, {v.mantissa, 0}));
            out.values.push_back(value_of(e, v));
        }
        // Written last, once the loop has gathered the exponents of the whole group, although it
        // stands first in the bytes.
        put_be(group, 2, exponents);
    }
}

// Bytes of a trace's samples in a tape block: a last 0x8015 group stops after its exponent word and the
// mantissas it holds, so that (bytes x 4) / 10 is the count.
std::size_t block_sample_length(std::uint16_t code, const encoded_samples& e) {
    if (code != format_20_bit) return e.data.size();
    // The count has to come from the values, as the data are padded to whole groups. Six samples
    // give 10 + 2 + 4 = 16 bytes, and 16 x 4 / 10 is 6 again; the padded 20 bytes would read as 8.
    const std::size_t n = e.values.size();
    return 10 * (n / 4) + (n % 4 == 0 ? 0 : 2 + 2 * (n % 4));
}

// Sets the amplitude of the synthetic samples. The two IEEE formats share FLT_MAX, since even 8080
// samples are decoded to floats.
double largest_value(std::uint16_t code) {
    if (const std::uint16_t twin = big_endian_twin(code)) code = twin;
    if (code == format_ieee || code == format_ieee_double) return FLT_MAX;
    // The Sercel flag changes only the negative end of the range, so false serves for both kinds
    // of reader here.
    return prepare(scaled_format_of(code), false).highest;
}

// ---- Shot records ----

struct record_counts {
    // Counts taken once from the shot by counts_of and used by both general header blocks and by
    // the loops of header_record, so that what the headers announce agrees with what is written
    // unless a byte override changes it.
    unsigned additional_headers;
    unsigned scan_types;
    unsigned channel_sets;
    unsigned sample_skew;
    unsigned extended;
    unsigned external;
};

// Checks the shape of the shot before a byte is written: features that only general header block 2
// can describe, the number of additional blocks, and scan types of equal size.
record_counts counts_of(const shot& s) {
    const bool block_2 = s.headers == header_layout::block_2;
    if (!block_2 && (s.escapes || !s.further_general_headers.empty() || !s.trailers.empty()))
        throw std::invalid_argument(
            "escapes, further general headers and trailers need general header block 2");
    record_counts c{};
    // The SN358 extension is 64 bytes long and so counts as two blocks. In the block_2 layout,
    // block 2 itself is the first additional block and the further ones come on top.
    c.additional_headers = s.headers == header_layout::sn358 ? 2u
                           : block_2 ? 1u + static_cast<unsigned>(s.further_general_headers.size())
                                     : 0u;
    // The count is recorded in a single nibble, whose largest value is 15.
    if (c.additional_headers > 15)
        throw std::invalid_argument("more than 15 additional general header blocks");
    c.scan_types = static_cast<unsigned>(s.scan_types.size());
    // A shot without scan types is accepted and keeps zero channel sets and zero skew blocks.
    if (!s.scan_types.empty()) {
        c.channel_sets = static_cast<unsigned>(s.scan_types[0].channel_sets.size());
        c.sample_skew = static_cast<unsigned>(s.scan_types[0].sample_skew.size());
    }
    // Block 1 has one field for the channel sets and one for the skew blocks, for the whole
    // record. The first scan type sets the numbers and the others must match them, also because
    // header_record indexes every scan type with the same counts.
    for (const scan_type& st : s.scan_types)
        if (st.channel_sets.size() != c.channel_sets || st.sample_skew.size() != c.sample_skew)
            throw std::invalid_argument("scan types of different sizes");
    c.extended = static_cast<unsigned>(s.extended_headers.size());
    c.external = static_cast<unsigned>(s.external_headers.size());
    return c;
}

// Whether a field of general header block 1 is recorded as all ones, for the reader to take its value
// from block 2.
bool escaped(const shot& s, std::uint64_t value, std::uint64_t largest_in_digits, const char* what) {
    // Two things lead to the escape: a value too large for its digits, such as 120 channel sets
    // against 99, or the shot's escapes flag, which forces it for small values as well. Without
    // block 2 a large value throws, as there would be nowhere to put it.
    const bool block_2 = s.headers == header_layout::block_2;
    if (value > largest_in_digits && !block_2)
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " needs general header block 2");
    return value > largest_in_digits || (block_2 && s.escapes);
}

// Both general header block 1 and the trace headers ask here, so they cannot disagree on whether
// the file number is escaped.
bool file_number_escaped(const shot& s) {
    return escaped(s, s.file_number, 9999, "file number");
}

block general_header_1(const shot& s, const record_counts& c) {
    // The block starts as zeros and the writer is a view of it. Fields that are not written stay
    // zero, and the nibble writes below can share a byte because each keeps the other half.
    block b{};
    const field_writer w{b};
    // For the counts recorded in two digits, where anything above 99 has to move to block 2.
    const auto put_count = [&](const header_field& count, unsigned value, const char* what) {
        w.bcd_or_all_ones(count, value, escaped(s, value, 99, what), what);
    };
    w.bcd_or_all_ones(gh1_field::file_number, s.file_number, file_number_escaped(s), "file number");
    w.be(gh1_field::format_code, s.format_code, "format code");
    w.bcd(gh1_field::year, s.year, "year");
    // Three digits, so the high nibble of the first day byte is left for the number of additional
    // blocks, written next. Day 45 with one additional block is recorded as 0x10 0x45.
    w.bcd(gh1_field::day.last_byte(), 3, s.day, "day");
    w.nibble(gh1_field::gh_day.byte, 1, c.additional_headers);
    w.bcd(gh1_field::hour, s.hour, "hour");
    w.bcd(gh1_field::minute, s.minute, "minute");
    w.bcd(gh1_field::second, s.second, "second");
    w.byte(gh1_field::manufacturer_code, s.manufacturer_code);
    w.byte(gh1_field::base_scan_interval, s.base_scan_interval);
    w.nibble(gh1_field::record_type_length.byte, 1, 8);  // record type 8: a normal record
    // The test is written out instead of calling escaped, because a length above 999 is allowed
    // here without block 2: an SN358 shot relies on that to record all ones. The record type
    // nibble above shares the first byte, which then reads 0x8F.
    w.bcd_or_all_ones(gh1_field::record_length.last_byte(), 3, s.record_length,
                      s.record_length > 999 || (s.headers == header_layout::block_2 && s.escapes),
                      "record length");
    w.bcd(gh1_field::scan_types_per_record, c.scan_types, "scan types per record");
    put_count(gh1_field::channel_sets_per_scan_type, c.channel_sets, "channel sets per scan type");
    w.bcd(gh1_field::sample_skew_blocks, c.sample_skew, "sample skew blocks");
    put_count(gh1_field::extended_header_length, c.extended, "extended header blocks");
    put_count(gh1_field::external_header_length, c.external, "external header blocks");
    // Overrides come after the regular fields so that they win. One that names a byte outside the
    // block throws.
    w.apply(s.gh1_raw);
    return b;
}

// Holds the full binary values whether or not block 1 escaped them, so a reader that goes by block
// 2 finds them in either case. A value too wide for its field throws.
block general_header_2(const shot& s, const record_counts& c) {
    block b{};
    const field_writer w{b};
    w.be(gh2_field::expanded_file_number, s.file_number, "expanded file number");
    w.be(gh2_field::extended_channel_sets, c.channel_sets, "extended channel sets");
    w.be(gh2_field::extended_header_blocks, c.extended, "extended header blocks");
    w.be(gh2_field::external_header_blocks, c.external, "external header blocks");
    w.byte(gh2_field::revision_number.byte, s.revision[0]);
    w.byte(gh2_field::revision_number.byte + 1, s.revision[1]);
    w.be(gh2_field::general_trailer_blocks, s.trailers.size(), "general trailer blocks");
    w.be(gh2_field::extended_record_length, s.extended_record_length, "extended record length");
    w.apply(s.gh2_raw);
    return b;
}

// Two header blocks in one piece, in line with the 2 that counts_of reports for this layout. The
// three digits end in the low nibble of byte 24: a length of 123 gives 0x01 in byte 23 and 0x23 in
// byte 24.
std::array<std::uint8_t, 64> sn358_extension(const shot& s) {
    std::array<std::uint8_t, 64> e{};
    const field_writer w{e};
    w.bcd(24, 3, s.sn358_record_length, "SN358 record length");
    w.apply(s.sn358_raw);
    return e;
}

// The scan type and channel set numbers count from 1, header_record passing its indexes plus one.
// The traces refer to their channel set by these same numbers.
block channel_set_descriptor(const channel_set& cs, unsigned scan_type_number, unsigned number) {
    block b{};
    const field_writer w{b};
    w.bcd(csh_field::scan_type_number, scan_type_number, "scan type number");
    w.bcd(csh_field::channel_set_number, number, "channel set number");
    w.be(csh_field::start_time, cs.start_time, "start time");
    w.be(csh_field::end_time, cs.end_time, "end time");
    w.byte(csh_field::descale_multiplier.byte, cs.descale_multiplier[0]);
    w.byte(csh_field::descale_multiplier.byte + 1, cs.descale_multiplier[1]);
    w.bcd(csh_field::number_of_channels, cs.channels, "number of channels");
    w.byte(csh_field::channel_type, cs.channel_type);
    w.byte(csh_field::sample_channel_gain, cs.sample_channel_gain);
    // Applied last, which is how write_layout can put a set's own number into byte 31 of its
    // descriptor.
    w.apply(cs.raw);
    return b;
}

// Raw samples replace the encoding altogether: their bytes and their expected values are taken as
// given, even if the two do not match the format code.
encoded_samples samples_of(const shot& s, const trace& t) {
    return t.raw_samples ? *t.raw_samples : encode_samples(s.format_code, t.samples, s.sercel);
}

// Expects a zeroed span as long as a trace header, since nibble writes keep the bits they do not
// set. trace_bytes passes the start of a freshly made buffer.
void put_trace_header(std::span<std::uint8_t> header, const shot& s, const trace& t) {
    const field_writer w{header};
    const bool escaped_file_number = file_number_escaped(s);
    w.bcd_or_all_ones(dth_field::file_number, s.file_number, escaped_file_number, "file number");
    // Written only next to the all-ones escape; otherwise these bytes stay zero and the digits
    // above carry the number.
    if (escaped_file_number) w.be(dth_field::extended_file_number, s.file_number, "extended file number");
    w.bcd(dth_field::scan_type, t.scan_type, "trace scan type");
    w.bcd(dth_field::channel_set, t.channel_set, "trace channel set");
    w.bcd(dth_field::trace_number, t.trace_number, "trace number");
    // The extension blocks stand between this header and the samples, so a reader needs their
    // number to find the first sample.
    w.be(dth_field::the, t.extensions, "trace header extensions");
    w.apply(t.header_raw);
}

}  // namespace

// Gives both the recorded bytes and the floats a decoder should get from them. Values beyond the
// range of a scaled format or of 8058 are clamped, and an unknown format code throws.
encoded_samples encode_samples(std::uint16_t format_code, std::span<const double> wanted, bool sercel) {
    // NaN has to be stopped here: it passes through a clamp unchanged, and casting it to an
    // integer mantissa is undefined.
    if (std::any_of(wanted.begin(), wanted.end(), [](double v) { return std::isnan(v); }))
        throw std::invalid_argument("a sample value is not a number");
    // Encodes with the big-endian format and turns the bytes of each sample round: the value 1 is
    // 00 00 01 in 8036 and 01 00 00 in 9036. The call goes one level deep, as an 80xx code has no
    // twin. The expected values are the same for both.
    if (const std::uint16_t twin = big_endian_twin(format_code)) {
        encoded_samples out = encode_samples(twin, wanted, sercel);
        // Bytes per sample, which works because the grouped format 8015 has no little-endian twin.
        // With no samples the max avoids a division by zero, and the loop ends at once.
        const std::size_t size = out.data.size() / std::max<std::size_t>(out.values.size(), 1);
        for (auto sample = out.data.begin(); sample != out.data.end();
             sample += static_cast<std::ptrdiff_t>(size))
            std::reverse(sample, sample + static_cast<std::ptrdiff_t>(size));
        return out;
    }
    encoded_samples out;
    out.values.reserve(wanted.size());
    if (format_code == format_ieee) {
        encode_ieee(wanted, out);
    } else if (format_code == format_ieee_double) {
        encode_ieee_double(wanted, out);
    } else {
        const scaled_encoder e = prepare(scaled_format_of(format_code), sercel);
        if (format_code == format_20_bit)
            encode_groups(e, wanted, out);
        else
            encode_words(e, wanted, out);
    }
    return out;
}

// Lays the blocks out in the order in which the counts in block 1 let a reader walk them: general
// headers, then for each scan type its channel set descriptors followed by its skew blocks, then
// extended and external headers. counts_of runs first, so a shot it refuses yields no bytes.
bytes header_record(const shot& s) {
    const record_counts c = counts_of(s);
    bytes out;
    append(out, general_header_1(s, c));
    if (s.headers == header_layout::block_2) {
        append(out, general_header_2(s, c));
        for (const block& b : s.further_general_headers) append(out, b);
    } else if (s.headers == header_layout::sn358) {
        append(out, sn358_extension(s));
    }
    for (unsigned st = 0; st < c.scan_types; ++st) {
        for (unsigned cs = 0; cs < c.channel_sets; ++cs)
            append(out, channel_set_descriptor(s.scan_types[st].channel_sets[cs], st + 1, cs + 1));
        for (const block& b : s.scan_types[st].sample_skew) append(out, b);
    }
    for (const block& b : s.extended_headers) append(out, b);
    for (const block& b : s.external_headers) append(out, b);
    return out;
}

// Builds a trace as header, extensions and samples in one zeroed buffer. The two record forms
// differ only for 8015, whose last group is padded in a stream and cut short in a tape block.
bytes trace_bytes(const shot& s, const trace& t, record_form form) {
    const encoded_samples samples = samples_of(s, t);
    // Raw samples are kept whole in either form, as their length need not follow the groups of the
    // format.
    const std::size_t sample_length = form == record_form::block && !t.raw_samples
                                          ? block_sample_length(s.format_code, samples)
                                          : samples.data.size();
    const std::size_t extension_length = block_size * t.extensions;
    bytes out(trace_header_size + extension_length + sample_length);
    // The writers below work through views of `out`, so it must not change size after this point.
    const std::span<std::uint8_t> whole{out};
    put_trace_header(whole.first(trace_header_size), s, t);
    const field_writer extensions{whole.subspan(trace_header_size, extension_length)};
    // Bytes 8 to 10 of the first extension carry the sample count. A shot whose end time cannot
    // express the count depends on it, and shot_skeleton then gives its traces at least one
    // extension. The number throws if it exceeds three bytes.
    if (t.extensions > 0) extensions.be(8, 3, samples.values.size(), "extension sample count");
    // Byte numbers run on through all extensions of the trace, so byte 33 is the first of the
    // second one. An override beyond the extensions the trace declares throws.
    extensions.apply(t.extension_raw);
    std::copy_n(samples.data.begin(), sample_length, out.begin() + trace_header_size + extension_length);
    return out;
}

bytes trailer_bytes(const shot& s) {
    bytes out;
    for (const block& b : s.trailers) append(out, b);
    return out;
}

// The shot as one run of bytes with no marks between its parts; a reader has to find the borders
// from the headers alone.
bytes shot_stream(const shot& s) {
    bytes out = header_record(s);
    for (const trace& t : s.traces) append(out, trace_bytes(s, t, record_form::stream));
    append(out, trailer_bytes(s));
    return out;
}

bytes stream_of(std::span<const shot> shots) {
    bytes out;
    for (const shot& s : shots) append(out, shot_stream(s));
    return out;
}

// The same shot cut into tape blocks: one for the whole header record, one for each trace and one
// for all trailers together. An empty entry stands for a file mark, so three traces and a trailer
// give six entries.
tape shot_tape(const shot& s) {
    tape t{header_record(s)};
    for (const trace& tr : s.traces) t.push_back(trace_bytes(s, tr, record_form::block));
    if (!s.trailers.empty()) t.push_back(trailer_bytes(s));
    t.emplace_back();  // the file mark that ends the shot's file
    return t;
}

// Every shot brings its own closing file mark, so the one added at the end makes two in a row
// after the last shot.
tape tape_of(std::span<const shot> shots) {
    tape t;
    for (const shot& s : shots) {
        tape one = shot_tape(s);
        t.insert(t.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
    }
    t.emplace_back();  // a second file mark: the end of the recorded tape
    return t;
}

// ---- Ready-made shots ----

namespace {

// Division rounded up, with 0 giving 0. The divisor must not be zero, and a + b must stay below
// 2^64.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// The channel set end time (2 ms units, start time 0, no subscans) from which the reader computes
// exactly `samples` samples: (end x 32) / interval + 1.
std::optional<std::uint16_t> end_time_for(unsigned samples, unsigned interval) {
    // Time from the first to the last sample in sixteenths of a millisecond, of which 32 make one
    // unit of the end time. 1001 samples at interval 32 span 32000 and give 1000.
    const std::uint64_t span = std::uint64_t{samples == 0 ? 0u : samples - 1} * interval;
    // No value is given when the reader could not get the count back: 10 samples at interval 16
    // span 144, which is not a multiple of 32. A span of 0 also counts as no end time, so traces
    // of one sample or none rely on the extension's sample count.
    if (span == 0 || span % 32 != 0 || span / 32 > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(span / 32);
}

// Moves the caller's state on and mixes it into a number. The same seed gives the same sequence,
// so the samples of a shot can be made again at will.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

// The top 53 bits fit a double exactly, so the result runs from 0 up to but not including 1.
double uniform(std::uint64_t& state) {
    return static_cast<double>(splitmix64(state) >> 11) * 0x1p-53;
}

// A decaying sum of three sines plus a little noise, at about half the format's largest magnitude (at
// most 2^22). The sines run by the recurrence s[n+1] = 2 cos(w) s[n] - s[n-1], so that GiBs of samples
// cost no more than a few multiplications each.
std::vector<double> synthetic_samples(std::uint16_t code, std::size_t count, std::uint64_t seed) {
    struct tone {
        double weight, current, previous, twice_cos;
    };
    std::uint64_t state = seed;
    std::array<tone, 3> tones{};
    double weights = 0;
    for (std::size_t k = 0; k < tones.size(); ++k) {
        // Between 0.005 and 0.105 cycles per sample, well under the limit of 0.5. The frequency is
        // drawn before the phase; changing the order or number of draws changes every sample that
        // follows from a seed.
        const double w = 2 * std::numbers::pi * (0.005 + 0.1 * uniform(state));
        const double phase = 2 * std::numbers::pi * uniform(state);
        // The recurrence needs two starting points, the sine now and the one a step earlier. The
        // weights are 1, 1/2 and 1/3 and add up to 11/6.
        tones[k] = {1.0 / static_cast<double>(k + 1), std::sin(phase), std::sin(phase - w), 2 * std::cos(w)};
        weights += tones[k].weight;
    }
    // Dividing by the sum of the weights keeps the sines within half the limit even when their
    // peaks coincide. For 8036 that makes 4194303.5 / (11/6), about 2.29 million.
    const double amplitude = 0.5 * std::min(largest_value(code), 0x1p23) / weights;
    // Scaled by the weights as well, so the noise is at most 2 percent of the largest sum of the
    // sines. It is not damped by the envelope.
    const double noise = 0.02 * weights;
    // The envelope falls to exp(-4), about 0.018, over the trace whatever its length. The max
    // guards the division when there are no samples.
    const double decay = std::exp(-4.0 / static_cast<double>(std::max<std::size_t>(count, 1)));
    double envelope = 1;
    std::vector<double> out(count);
    for (double& v : out) {
        double sum = 0;
        for (tone& t : tones) {
            sum += t.weight * t.current;
            const double next = t.twice_cos * t.current - t.previous;
            t.previous = t.current;
            t.current = next;
        }
        v = amplitude * (envelope * sum + noise * (2 * uniform(state) - 1));
        envelope *= decay;
    }
    return out;
}

}  // namespace

// Fills in a shot with everything but its samples: headers, channel sets, trailers and numbered
// traces. With simple_trace_samples a caller can then make the samples one trace at a time instead
// of holding them all.
shot shot_skeleton(const shot_options& o) {
    shot s;
    s.file_number = o.file_number;
    s.format_code = o.format_code;
    s.base_scan_interval = o.base_scan_interval;
    // A plain layout is raised to block_2 when the options need it, since counts_of would refuse
    // it otherwise. An SN358 layout is left alone, and escapes or trailers asked of it make
    // header_record throw.
    s.headers = o.headers == header_layout::plain && (o.escapes || o.trailers > 0) ? header_layout::block_2
                                                                                   : o.headers;
    s.escapes = o.escapes;
    s.sercel = s.headers == header_layout::sn358;

    // The record lengths that cover the traces: R in units of 102.4 ms, block 2's in milliseconds, the
    // SN358 extension's in tenths of a second.
    const std::uint64_t sixteenths =
        std::uint64_t{o.samples == 0 ? 0u : o.samples - 1} * o.base_scan_interval;
    // Rounded up so that the recorded length covers the last sample. 1001 samples at interval 32
    // span 32000 sixteenths: 320000 / 16384 gives 20 units, or 2.048 s for 2 s of data. The other
    // two lengths come to 2000 ms and 20 tenths.
    s.record_length = static_cast<unsigned>(ceil_div(10 * sixteenths, 16384));
    s.extended_record_length = static_cast<std::uint32_t>(ceil_div(sixteenths, 16));
    s.sn358_record_length = static_cast<unsigned>(ceil_div(sixteenths, 1600));

    const std::optional<std::uint16_t> end_time = end_time_for(o.samples, o.base_scan_interval);
    std::vector<channel_set> sets;
    // Auxiliary traces, if there are any, form channel set 1, and the seismic sets are numbered
    // after them.
    if (o.aux_traces > 0)
        sets.push_back(
            {.end_time = end_time.value_or(0), .channels = o.aux_traces, .channel_type = o.aux_channel_type});
    for (unsigned k = 0; k < o.channel_sets; ++k)
        sets.push_back({.end_time = end_time.value_or(0), .channels = o.traces_per_set});

    if (s.headers == header_layout::sn358) {
        constexpr std::size_t sets_per_scan_type = 12;
        if (sets.size() > 2 * sets_per_scan_type)
            throw std::invalid_argument("an SN358 shot has 24 channel sets");
        s.manufacturer_code = 0x13;
        // 1665 is 15 x 111, three digits of 15 each. Being above 999, it makes general_header_1
        // write the escape without needing block 2.
        s.record_length = 1665;  // all ones: the extension alone gives the record length
        // Brings the list to exactly 24 sets, with filler sets of channel type 0, so that the
        // slices below stay within it: sets 1 to 12 go to the first scan type and 13 to 24 to the
        // second, each with 8 skew blocks.
        sets.resize(2 * sets_per_scan_type, channel_set{.channel_type = 0x00});
        for (std::size_t st = 0; st < 2; ++st)
            s.scan_types.push_back({std::vector<channel_set>(sets.begin() + st * sets_per_scan_type,
                                                             sets.begin() + (st + 1) * sets_per_scan_type),
                                    std::vector<block>(8)});
        s.external_headers.resize(8);
    } else {
        s.scan_types.push_back({sets, {}});
    }

    // Traces follow the order of the descriptors and are numbered from 1 within each channel set.
    // Without a usable end time they get at least one extension, which carries the sample count.
    for (unsigned st = 0; st < s.scan_types.size(); ++st)
        for (unsigned cs = 0; cs < s.scan_types[st].channel_sets.size(); ++cs)
            for (unsigned n = 1; n <= s.scan_types[st].channel_sets[cs].channels; ++n)
                s.traces.push_back({.scan_type = st + 1,
                                    .channel_set = cs + 1,
                                    .trace_number = n,
                                    .extensions = end_time ? o.extensions : std::max(o.extensions, 1u)});

    s.trailers.resize(o.trailers);
    for (std::size_t k = 0; k < s.trailers.size(); ++k)
        put_be(s.trailers[k].data(), 2, k + 1);  // trailer number
    return s;
}

// The signal depends on the options and the trace's index alone, so any trace can be made without
// the ones before it. The shift by 24 keeps the seeds of neighbouring file numbers apart for up to
// 2^24 traces a shot.
std::vector<double> simple_trace_samples(const shot_options& o, std::size_t index) {
    const std::uint64_t seed = o.seed * 0x9E3779B97F4A7C15 + (std::uint64_t{o.file_number} << 24) + index;
    return synthetic_samples(o.format_code, o.samples, seed);
}

shot simple_shot(const shot_options& o) {
    shot s = shot_skeleton(o);
    for (std::size_t i = 0; i < s.traces.size(); ++i) s.traces[i].samples = simple_trace_samples(o, i);
    return s;
}

// ---- Makers' layouts of trace attributes ----

namespace {

// Big-endian fields by byte number into the byte overrides of a block (or of a trace's extensions, the
// k-th extension's byte n at 32 x (k - 1) + n).
struct override_writer {
    // A reference to the caller's overrides, which must outlive the writer. The bytes take effect
    // later, when the block or the trace is built.
    byte_overrides& raw;
    int offset = 0;

    // Unlike field_writer::be this does not check the width: higher bits are dropped, which is
    // what lets negative numbers be passed in two's complement. A byte written twice keeps the
    // later value.
    void be(int first, int width, std::uint64_t value) const {
        for (int k = width - 1; k >= 0; --k, value >>= 8)
            raw[offset + first + k] = static_cast<std::uint8_t>(value & 0xFF);
    }
    void f32(int first, double value) const {
        be(first, 4, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    }
    void f64(int first, double value) const { be(first, 8, std::bit_cast<std::uint64_t>(value)); }
    // 24.16: a signed 24-bit integer part and a 16-bit binary fraction, as one 40-bit value x 65536.
    void fixed_24_16(int first, double value) const {
        // 1.5 becomes 98304, the bytes 00 00 01 80 00; -1.5 becomes FF FF FE 80 00. The mask cuts
        // the 64-bit negative number down to its 40 bits.
        be(first, 5, static_cast<std::uint64_t>(std::llround(value * 65536)) & 0xFFFFFFFFFF);
    }
    // A whole part (s32) and a 16-bit fraction that adds away from zero.
    void degrees_32_16(int first, double value) const {
        // -33.25 is stored as -33 and 0x4000, read as -33 - 0.25. In the 24.16 form above, the
        // same number would have the integer part -34 and the fraction 0.75.
        const double magnitude = std::fabs(value);
        const auto whole = static_cast<std::int64_t>(magnitude);
        be(first, 4, static_cast<std::uint32_t>(value < 0 ? -whole : whole));
        be(first + 4, 2, static_cast<std::uint64_t>(std::llround((magnitude - whole) * 65536)) & 0xFFFF);
    }
};

// Extension numbers count from 1, so byte 1 of extension 3 is override 65. The trace must declare
// at least that many extensions, or trace_bytes throws when it applies the overrides.
override_writer extension_writer(trace& t, int number) {
    return {t.extension_raw, 32 * (number - 1)};
}

// Turns overrides numbered across a group of blocks into the blocks: byte 33 is the first of block
// 2, and byte 877 is byte 13 of block 28. Bytes without an override are zero, and a number past
// the last block throws.
std::vector<block> blocks_of(const byte_overrides& raw, std::size_t count) {
    std::vector<block> out(count);
    for (const auto& [number, value] : raw) out.at((number - 1) / 32)[(number - 1) % 32] = value;
    return out;
}

void write_trace_attributes(trace& t, maker_layout layout, const trace_attributes_written& a) {
    const override_writer e1 = extension_writer(t, 1);
    // Here bytes 1 to 6, which hold the receiver line and point in the other layouts, are all
    // ones, and the two numbers go to 24.16 fields that can keep a fraction.
    if (layout == maker_layout::smartsolo) {
        e1.be(1, 6, 0xFFFFFFFFFFFF);
        e1.fixed_24_16(11, a.receiver_line);
        e1.fixed_24_16(16, a.receiver_point);
    } else {
        e1.be(1, 3, static_cast<std::uint32_t>(a.receiver_line) & 0xFFFFFF);
        e1.be(4, 3, static_cast<std::uint32_t>(a.receiver_point) & 0xFFFFFF);
    }
    e1.be(7, 1, a.receiver_index);
    e1.be(21, 1, a.sensor_type);
    switch (layout) {
        case maker_layout::fairfield_rg16: {
            extension_writer(t, 3).be(1, 8, a.clock_us);
            extension_writer(t, 4).be(9, 1, a.gain);
            const override_writer e5 = extension_writer(t, 5);
            // Coordinates are whole tenths in four bytes: 123456.7 is stored as 1234567, and -1.5
            // as -15 or 0xFFFFFFF1.
            e5.be(18, 4, static_cast<std::uint64_t>(std::llround(a.x * 10)));
            e5.be(22, 4, static_cast<std::uint64_t>(std::llround(a.y * 10)));
            e5.be(26, 4, static_cast<std::uint64_t>(std::llround(a.z * 10)));
            e5.be(30, 1, a.position_source);
            return;
        }
        case maker_layout::smartsolo: {
            extension_writer(t, 2).be(1, 8, a.clock_us);
            const override_writer e3 = extension_writer(t, 3);
            // Hundredths here, against the tenths of the layout above and the unscaled
            // floating-point numbers of the one below.
            e3.be(1, 4, static_cast<std::uint32_t>(std::llround(a.x * 100)));
            e3.be(5, 4, static_cast<std::uint32_t>(std::llround(a.y * 100)));
            e3.be(9, 4, static_cast<std::uint32_t>(std::llround(a.z * 100)));
            const override_writer e4 = extension_writer(t, 4);
            e4.degrees_32_16(1, a.latitude);
            e4.degrees_32_16(7, a.longitude);
            const override_writer e6 = extension_writer(t, 6);
            e6.be(2, 4, a.unit_serial);
            e6.be(6, 1, a.unit_channel);
            return;
        }
        case maker_layout::sercel_428: {
            const override_writer e2 = extension_writer(t, 2);
            e2.f64(1, a.x);
            e2.f64(9, a.y);
            e2.f32(17, a.z);
            const override_writer e6 = extension_writer(t, 6);
            e6.be(2, 3, a.unit_serial);
            e6.be(5, 1, a.unit_channel);
            extension_writer(t, 7).be(5, 1, a.gain);
            // The sensor tests take three extensions: resistance and tilt in the third,
            // capacitance and cutoff in the fourth, leakage in the fifth. The measured values and
            // limits are floats, and the error flags are single bytes behind them.
            const override_writer e3 = extension_writer(t, 3), e4 = extension_writer(t, 4),
                                  e5 = extension_writer(t, 5);
            e3.f32(1, a.resistance_low);
            e3.f32(5, a.resistance_high);
            e3.f32(9, a.resistance);
            e3.f32(13, a.tilt_limit);
            e3.f32(17, a.tilt);
            e3.be(21, 1, a.resistance_error);
            e3.be(22, 1, a.tilt_error);
            e4.f32(9, a.capacitance);
            e4.be(25, 1, a.capacitance_error);
            e4.be(26, 1, a.cutoff_error);
            e5.f32(1, a.leakage_limit);
            e5.f32(5, a.leakage);
            e5.be(25, 1, a.leakage_error);
            return;
        }
    }
}

// Copies the file number at the time of the call, while the other headers read it when they are
// built. A file number changed after write_layout would leave this block with the old one.
block source_block(const shot& s, const record_attributes_written& r) {
    byte_overrides raw;
    const override_writer w{raw};
    w.be(1, 3, s.file_number);
    w.fixed_24_16(4, r.source_line);
    w.fixed_24_16(9, r.source_point);
    w.be(14, 1, r.source_index);
    w.be(19, 1, 3);  // the block's number
    w.be(20, 1, 1);  // source set 1
    return blocks_of(raw, 1)[0];
}

}  // namespace

// Turns a ready shot into one maker's layout by setting its codes, header blocks and byte
// overrides. It encodes nothing itself; header_record and trace_bytes bring the overrides into the
// output later.
void write_layout(shot& s, maker_layout layout, const record_attributes_written& record,
                  std::span<const trace_attributes_written> traces) {
    // The attributes are matched to the shot's traces by position, so the traces must be in place
    // before this call.
    if (traces.size() != s.traces.size()) throw std::invalid_argument("one set of attributes per trace");
    s.headers = header_layout::block_2;
    // Cleared so that a second call does not pile up source blocks.
    s.further_general_headers.clear();
    byte_overrides extended, external;
    const override_writer eh{extended}, xh{external};
    unsigned extensions = 7;
    switch (layout) {
        case maker_layout::fairfield_rg16:
            s.manufacturer_code = 0x20;
            s.revision = {1, 6};
            eh.be(5, 4, record.unit_serial);
            eh.be(48, 1, record.data_collection);
            s.extended_headers = blocks_of(extended, 3);
            s.external_headers = blocks_of(external, 1);
            extensions = 10;
            // Gives every channel set descriptor its own number in byte 31, counted from 1 within
            // its scan type.
            for (scan_type& st : s.scan_types)
                for (std::size_t k = 0; k < st.channel_sets.size(); ++k)
                    st.channel_sets[k].raw[31] = static_cast<std::uint8_t>(k + 1);
            break;
        case maker_layout::smartsolo:
            s.manufacturer_code = 0x61;
            s.revision = {2, 1};
            s.further_general_headers.push_back(source_block(s, record));
            xh.be(9, 4, static_cast<std::uint32_t>(std::llround(record.source_x * 100)));
            xh.be(13, 4, static_cast<std::uint32_t>(std::llround(record.source_y * 100)));
            xh.be(17, 4, static_cast<std::uint32_t>(std::llround(record.source_elevation * 100)));
            // Nothing was written to these extended headers, so this layout gets 32 blocks of
            // zeros; its source position is in the external ones.
            s.extended_headers = blocks_of(extended, 32);
            s.external_headers = blocks_of(external, 32);
            break;
        case maker_layout::sercel_428:
            s.manufacturer_code = 0x13;
            s.revision = {1, 0};
            s.further_general_headers.push_back(source_block(s, record));
            // Byte numbers run across the whole group of 32 blocks, which matters here: the eight
            // bytes from 573 to 580 start at byte 29 of block 18 and end in block 19.
            eh.f64(573, record.source_x);
            eh.f64(581, record.source_y);
            eh.f32(589, record.source_elevation);
            eh.be(877, 8, record.time_break_gps_us);
            s.extended_headers = blocks_of(extended, 32);
            s.external_headers = blocks_of(external, 32);
            break;
    }
    for (std::size_t k = 0; k < traces.size(); ++k) {
        // Must cover the highest extension written for the layout, 7 for Sercel, 6 for SmartSolo
        // and 5 for Fairfield, because trace_bytes makes room for just this many.
        s.traces[k].extensions = extensions;
        write_trace_attributes(s.traces[k], layout, traces[k]);
    }
}

// ---- What a correct conversion writes ----

std::int16_t trace_id_code(std::uint8_t channel_type) {
    switch (channel_type) {
        case 0x10:
            return 1;  // seismic
        case 0x20:
            return 4;  // time break
        case 0x30:
            return 5;  // up hole
        case 0x40:
            return 8;  // water break
        case 0x50:
            return 7;  // time counter
        default:
            return 3;  // dummy
    }
}

namespace {

// Copies the value in the byte order of the machine, unlike the big-endian writers above. The type
// of the argument decides how many bytes are written, so it must match the width of the field.
template <typename T>
void put_native(bytes& record, int first_byte, T value) {
    std::memcpy(&record[first_byte - 1], &value, sizeof value);
}

}  // namespace

// Works out from the shot description, without reading any recorded bytes, which traces a
// conversion should give and in what order. Fields common to the shot are set once and copied into
// each trace.
std::vector<expected_trace> expected_traces(const shot& s, const conversion& c) {
    const auto year = static_cast<int>(s.year);
    expected_trace shot_fields;
    shot_fields.field_record_number = static_cast<std::int32_t>(s.file_number);
    // The interval is in sixteenths of a millisecond and the result in microseconds: 32 gives
    // 2000. The shift drops fractions, so 1 gives 62.
    shot_fields.sample_interval = static_cast<std::int16_t>((s.base_scan_interval * 1000) >> 4);
    // Two-digit years from the pivot on belong to the 1900s. With a pivot of 70, 85 becomes 1985
    // and 12 becomes 2012.
    shot_fields.year_recorded = static_cast<std::int16_t>(year >= c.pivot_year ? 1900 + year : 2000 + year);
    shot_fields.day_of_year = static_cast<std::int16_t>(s.day);
    shot_fields.hour_of_day = static_cast<std::int16_t>(s.hour);
    shot_fields.minute_of_hour = static_cast<std::int16_t>(s.minute);
    shot_fields.second_of_minute = static_cast<std::int16_t>(s.second);

    std::vector<expected_trace> out;
    for (const trace& t : s.traces) {
        // The trace's numbers count from 1. One that points to no declared scan type or channel
        // set makes at() throw.
        const channel_set& cs = s.scan_types.at(t.scan_type - 1).channel_sets.at(t.channel_set - 1);
        // Without the aux option only seismic channel sets, type 0x10, are converted.
        if (!c.aux && cs.channel_type != 0x10) continue;
        expected_trace e = shot_fields;
        e.field_trace_number = static_cast<std::int32_t>(t.trace_number);
        e.trace_id_code = trace_id_code(cs.channel_type);
        e.delay_time = static_cast<std::int16_t>(static_cast<std::uint16_t>(2 * cs.start_time));
        e.samples = samples_of(s, t).values;
        // Start time and interval are passed on in microseconds, the interval cut to whole ones
        // just as in the header field, so that the times of later pieces agree with it.
        append_pieces(out, std::move(e), std::int64_t{2000} * cs.start_time,
                      (std::int64_t{s.base_scan_interval} * 1000) >> 4, c);
    }
    return out;
}

namespace {

// The time fields of `t` moved on by `seconds`.
void add_seconds(expected_trace& t, std::int64_t seconds) {
    // Going through a count of seconds carries over minutes, hours, days and years at once: two
    // seconds after 23:59:59 on day 365 of 2023 is 00:00:01 on day 1 of 2024.
    const calendar_time moved = calendar_of(
        posix_seconds({t.year_recorded, t.day_of_year, t.hour_of_day, t.minute_of_hour, t.second_of_minute}) +
        seconds);
    t.year_recorded = static_cast<std::int16_t>(moved.year);
    t.day_of_year = static_cast<std::int16_t>(moved.day);
    t.hour_of_day = static_cast<std::int16_t>(moved.hour);
    t.minute_of_hour = static_cast<std::int16_t>(moved.minute);
    t.second_of_minute = static_cast<std::int16_t>(moved.second);
}

}  // namespace

// Adds the trace to `out`, cut into pieces of c.split samples when it is longer than that; a split
// of 0 means no cutting. The last piece holds what is left over.
void append_pieces(std::vector<expected_trace>& out, expected_trace whole, std::int64_t first_sample,
                   std::int64_t interval, const conversion& c) {
    if (c.split == 0 || whole.samples.size() <= c.split) {
        out.push_back(std::move(whole));
        return;
    }
    // The samples are taken out first, so that copying `whole` for each piece copies the header
    // fields only.
    std::vector<float> samples = std::move(whole.samples);
    whole.samples.clear();
    for (std::size_t from = 0; from < samples.size(); from += c.split) {
        expected_trace piece = whole;
        piece.samples.assign(
            samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(from + c.split, samples.size())));
        // The first piece keeps the time and delay of the trace. Later ones start at a new moment,
        // split into whole seconds, added to the time, and milliseconds, which replace the delay.
        // With 750 samples a piece at 2000 microseconds and a start of 0, the second piece begins
        // at 1500000: one second later with a delay of 500.
        if (from > 0) {
            const std::int64_t start = first_sample + static_cast<std::int64_t>(from) * interval;
            add_seconds(piece, floor_div(start, 1000000));
            piece.delay_time =
                static_cast<std::int16_t>((start - floor_div(start, 1000000) * 1000000) / 1000);
        }
        out.push_back(std::move(piece));
    }
}

bytes trace_record(const expected_trace& t) {
    // The limit comes from the 16-bit sample count in the record header; a longer trace has to be
    // split first.
    if (t.samples.size() > 0xFFFF) throw std::invalid_argument("a trace record holds at most 65535 samples");
    // The record starts as zeros, so the header bytes not written below are zero.
    bytes record(trace_record_header_size + 4 * t.samples.size());
    put_native(record, 9, t.field_record_number);
    put_native(record, 13, t.field_trace_number);
    put_native(record, 29, t.trace_id_code);
    put_native(record, 109, t.delay_time);
    // The cast fixes the width at two bytes. Passed as it is, the size would be copied at its full
    // width over the fields that follow.
    put_native(record, 115, static_cast<std::uint16_t>(t.samples.size()));
    put_native(record, 117, t.sample_interval);
    put_native(record, 157, t.year_recorded);
    put_native(record, 159, t.day_of_year);
    put_native(record, 161, t.hour_of_day);
    put_native(record, 163, t.minute_of_hour);
    put_native(record, 165, t.second_of_minute);
    // With no samples there is no byte after the header to take the address of, hence the test.
    if (!t.samples.empty())
        std::memcpy(&record[trace_record_header_size], t.samples.data(), 4 * t.samples.size());
    return record;
}

// The records of the shots follow one another with nothing between them, in the order of the shots
// and of their traces.
bytes expected_output(std::span<const shot> shots, const conversion& c) {
    bytes out;
    for (const shot& s : shots)
        for (const expected_trace& t : expected_traces(s, c)) append(out, trace_record(t));
    return out;
}

}  // namespace segd_writer
