// The SEG-D writer's own promises: block layouts against bytes written from the SEG-D tables, sample
// encodings against the tests' reference decoder, and the stream, tape and generator forms.
#include "segdgen/segd_writer.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "segdgen/segd_writer_rev3.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using segd_writer::block;  // not the tests' block() of test_support

// Positions count from 1, as in the SEG-D tables: slice(record, 33, 12) takes indices 32 to 43,
// the start of the second 32-byte block. Nothing checks the range, so a position of 0 or a slice
// past the end is undefined. That is why tests assert the record's size before slicing it.
bytes slice(const bytes& b, std::size_t first_byte, std::size_t count) {
    return {b.begin() + static_cast<std::ptrdiff_t>(first_byte - 1),
            b.begin() + static_cast<std::ptrdiff_t>(first_byte - 1 + count)};
}

// ---- Block layouts ----

TEST(segd_writer, general_header_1_channel_sets_and_skew_blocks_lie_where_segd_puts_them) {
    shot s;
    // File number, date, time and record length are written two decimal digits to a byte: 1234
    // becomes 0x12 0x34. The hundreds of the day share byte 12 with the number of additional
    // general header blocks, so day 278 with none gives 0x02 0x78.
    s.file_number = 1234;
    s.format_code = 0x8036;
    s.year = 5;
    s.day = 278;
    s.hour = 9;
    s.minute = 8;
    s.second = 7;
    s.manufacturer_code = 0x20;
    s.base_scan_interval = 16;
    s.record_length = 40;
    // Unlike the decimal digits of the channel count (24 is 0x00 0x24), the times are plain
    // binary: 300 is 0x012C and 3000 is 0x0BB8.
    channel_set second{
        .start_time = 300, .end_time = 3000, .descale_multiplier = {0x00, 0x0C}, .channels = 24};
    second.sample_channel_gain = 0x01;
    s.scan_types = {{{channel_set{.channels = 1, .channel_type = 0x20}, second}, {block{}}}};
    s.scan_types[0].sample_skew[0].fill(0xAB);
    s.extended_headers.resize(2);
    s.external_headers.resize(3);

    const bytes record = header_record(s);
    // One general header block, one scan type of two channel sets and one skew block, two extended
    // and three external blocks: 9 blocks, 288 bytes. Bytes 28 to 32 of the first block repeat
    // these counts, so the two must agree.
    ASSERT_EQ(record.size(), (1 + 1 * (2 + 1) + 2 + 3) * 32u);
    const bytes gh1 = {0x12, 0x34, 0x80, 0x36, 0, 0, 0,    0, 0, 0,    0x05, 0x02, 0x78, 0x09, 0x08, 0x07,
                       0x20, 0,    0,    0,    0, 0, 0x10, 0, 0, 0x80, 0x40, 0x01, 0x02, 0x01, 0x02, 0x03};
    EXPECT_EQ(slice(record, 1, 32), gh1);
    const bytes first = {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x20, 0x00};
    EXPECT_EQ(slice(record, 33, 12), first);
    const bytes descriptor = {0x01, 0x02, 0x01, 0x2C, 0x0B, 0xB8, 0x00, 0x0C, 0x00, 0x24, 0x10, 0x01};
    EXPECT_EQ(slice(record, 65, 12), descriptor);
    EXPECT_EQ(slice(record, 77, 20), bytes(20, 0));
    // The 0xAB fill shows that the skew block follows the channel sets of its scan type at byte
    // 97, before the extended headers.
    EXPECT_EQ(slice(record, 97, 32), bytes(32, 0xAB));
    EXPECT_EQ(slice(record, 129, 5 * 32), bytes(5 * 32, 0));
}

TEST(segd_writer, escapes_record_all_ones_in_block_1_and_the_values_in_block_2) {
    // With escapes, the fields of block 1 that have a counterpart in block 2 hold all ones, and a
    // reader must take the values from there. Counts without an escape, such as the one scan type
    // in byte 28, stay in block 1.
    shot s = simple_shot({.channel_sets = 2, .samples = 4, .trailers = 3, .escapes = true});
    s.extended_record_length = 4000;
    s.further_general_headers.resize(1);
    s.extended_headers.resize(1);
    const bytes record = header_record(s);
    ASSERT_EQ(record.size(), (1 + 2 + 2 + 1) * 32u);
    EXPECT_EQ(slice(record, 1, 2), (bytes{0xFF, 0xFF}));
    EXPECT_EQ(record[11], 0x21) << "two additional general header blocks, day hundreds 1";
    EXPECT_EQ(slice(record, 26, 7), (bytes{0x8F, 0xFF, 0x01, 0xFF, 0x00, 0xFF, 0xFF}));
    // Block 2 holds binary numbers: file 1 in bytes 1 to 3, two channel sets in 4 and 5, one
    // extended header in 6 and 7, three trailers in 13 and 14, and 4000 ms as 0x000FA0 in 15 to
    // 17.
    const bytes gh2 = {0, 0, 1, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 3, 0x00, 0x0F, 0xA0};
    EXPECT_EQ(slice(record, 33, 17), gh2);
    EXPECT_EQ(slice(record, 50, 15), bytes(15, 0));

    const bytes header = trace_bytes(s, s.traces[0], record_form::stream);
    EXPECT_EQ(slice(header, 1, 2), (bytes{0xFF, 0xFF}));
    EXPECT_EQ(slice(header, 18, 3), (bytes{0x00, 0x00, 0x01})) << "extended file number";
    EXPECT_EQ(slice(trailer_bytes(s), 1, 2), (bytes{0x00, 0x01})) << "trailer number";

    // Beyond their digits, values need block 2; without it the description cannot be written.
    EXPECT_THROW(header_record(shot{.file_number = 10000}), std::invalid_argument);
    // Four decimal digits end at 9999. Block 2 has three binary bytes for the file number, and
    // 10000 is 0x002710.
    EXPECT_EQ(slice(header_record(shot{.file_number = 10000, .headers = header_layout::block_2}), 33, 3),
              (bytes{0x00, 0x27, 0x10}));
}

TEST(segd_writer, sn358_shots_have_the_counts_and_record_length_of_that_layout) {
    // An interval of 16 sixteenths is 1 ms, so 6001 samples span 6000 ms: the first sample lies at
    // time 0 and adds no interval.
    const shot s = simple_shot({.samples = 6001, .base_scan_interval = 16, .headers = header_layout::sn358});
    const bytes record = header_record(s);
    // Three general header blocks, two scan types of 12 channel sets and 8 skew blocks each, and 8
    // external blocks. The layout fixes these counts, although the shot has a single trace.
    ASSERT_EQ(record.size(), (1 + 2 + 2 * (12 + 8) + 8) * 32u);
    EXPECT_EQ(record[11] >> 4, 2) << "additional general header blocks";
    EXPECT_EQ(record[16], 0x13) << "manufacturer";
    EXPECT_EQ(slice(record, 26, 7), (bytes{0x8F, 0xFF, 0x02, 0x12, 0x08, 0x00, 0x08}));
    // The length is kept in tenths of a second as decimal digits: 60 tenths is 0x00 0x60.
    EXPECT_EQ(slice(record, 32 + 23, 2), (bytes{0x00, 0x60})) << "6.0 s record length";
    EXPECT_EQ(s.traces.size(), 1u);
    // The first channel set descriptor follows the three general header blocks, at byte 97. Its
    // end time counts units of 2 ms, so 6000 ms is 3000, or 0x0BB8.
    EXPECT_EQ(slice(record, 32 * 3 + 1, 6), (bytes{0x01, 0x01, 0x00, 0x00, 0x0B, 0xB8})) << "6000 ms";
    EXPECT_TRUE(s.sercel);
}

TEST(segd_writer, trace_headers_extensions_and_overrides) {
    shot s{.format_code = 0x8036};
    s.scan_types = {{{channel_set{}, channel_set{}}, {}}};
    trace t{.channel_set = 2, .trace_number = 17, .extensions = 2, .samples = {1, -1, 0x123456}};
    const bytes b = trace_bytes(s, t, record_form::stream);
    // A 20-byte header, two 32-byte extensions and three samples of 3 bytes each make 93 bytes.
    ASSERT_EQ(b.size(), 20 + 2 * 32 + 9u);
    const bytes header = {0x00, 0x01, 0x01, 0x02, 0x00, 0x17, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(slice(b, 1, 20), header);
    // Bytes 8 to 10 of the first extension give the number of samples, here 3. The 54 bytes after
    // them, the rest of that extension and the whole second one, stay zero.
    EXPECT_EQ(slice(b, 21, 10), (bytes{0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x03}));
    EXPECT_EQ(slice(b, 31, 54), bytes(54, 0));
    EXPECT_EQ(slice(b, 85, 9), (bytes{0, 0, 1, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56}));

    // Raw overrides are keyed by byte number from 1 and replace what the writer would put there.
    // The extension keys run on through all extensions of the trace, so byte 8 of the second one
    // is 32 + 8. With two extensions the last valid key is 64, hence the refusal of 65 below.
    t.header_raw[12] = 0x55;
    t.extension_raw[32 + 8] = 0x77;  // byte 8 of the second extension
    const bytes odd = trace_bytes(s, t, record_form::stream);
    EXPECT_EQ(odd[11], 0x55);
    EXPECT_EQ(odd[20 + 32 + 7], 0x77);
    t.extension_raw[65] = 0;
    EXPECT_THROW(trace_bytes(s, t, record_form::stream), std::invalid_argument);
}

// ---- Sample encodings ----

// Every value of the formats of at most 16 bits (0x8015 taken one sample at a time), sorted.
std::vector<double> all_values(std::uint16_t format, bool sercel) {
    std::vector<double> values;
    if (format == 0x8015) {
        // Four samples share 10 bytes: four exponent nibbles in the first two bytes, then four
        // 16-bit fractions. Only sample 0 is varied, with its exponent in the high nibble of byte
        // 1 and its fraction in bytes 3 and 4, which gives 16 x 65536 codes.
        for (std::uint32_t e = 0; e < 16; ++e)
            for (std::uint32_t m = 0; m < 0x10000; ++m)
                values.push_back(reference_sample(format, sercel,
                                                  bytes{std::uint8_t(e << 4), 0, std::uint8_t(m >> 8),
                                                        std::uint8_t(m), 0, 0, 0, 0, 0, 0},
                                                  0)
                                     .value());
    } else {
        // A one-byte code is decoded as sample 1 of the pair {0, w}, a two-byte code as sample 0,
        // so the same pair of bytes serves both widths.
        const std::uint32_t words = format == 0x8022 || format == 0x8042 ? 0x100 : 0x10000;
        for (std::uint32_t w = 0; w < words; ++w)
            values.push_back(reference_sample(format, sercel, bytes{std::uint8_t(w >> 8), std::uint8_t(w)},
                                              words == 0x100 ? 1 : 0)
                                 .value());
    }
    // nearest_distance searches by halving and needs ascending order, which the codes themselves
    // do not give because of their sign and exponent bits.
    std::sort(values.begin(), values.end());
    return values;
}

// The nearest value is either the first one not below the wanted value or the one just before it.
// For {1, 4} and 2 the distances are 2 and 1, so 1 is returned. The two checks cover a wanted
// value beyond either end of the list; an empty list gives infinity.
double nearest_distance(const std::vector<double>& sorted, double wanted) {
    const auto above = std::lower_bound(sorted.begin(), sorted.end(), wanted);
    double best = INFINITY;
    if (above != sorted.end()) best = *above - wanted;
    if (above != sorted.begin()) best = std::min(best, wanted - *std::prev(above));
    return best;
}

TEST(segd_writer, every_format_encodes_bytes_that_decode_to_the_nearest_value_it_reports) {
    // Besides ordinary values, the list has ones beyond the range of some formats or of all of
    // them (1e300), values too small for a float, and negative zero.
    const std::vector<double> wanted = {0,      -0.0,    1,        -1,      0.3,     -0.3,     2.5,
                                        -59.44, 118.625, -1193046, 4095.49, 16379.9, -16383.7, 32767.6,
                                        8.4e6,  -8.4e6,  2.2e9,    -2.2e9,  3.4e38,  -3.5e38,  1e300,
                                        -1e300, 1e-5,    -1e-40,   1e-45,   1e-300,  7e75};
    for (const std::uint16_t format : demultiplexed_formats) {
        for (const bool sercel : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << (sercel ? " sercel" : ""));
            const encoded_samples e = encode_samples(format, wanted, sercel);
            ASSERT_EQ(e.values.size(), wanted.size());
            // Samples of 0x8015 have no whole number of bytes each. The 27 values here fill seven
            // groups, 70 bytes, and 70 / 27 would pass for a width of 2, so the width is set to 0
            // to mark the format.
            const std::size_t width = format == 0x8015 ? 0 : e.data.size() / wanted.size();
            const bool narrow = width != 0 && width <= 2;
            // Up to 16 bits, every code can be decoded and the best distance found outright. For
            // wider codes that would take too long, so only the two neighbouring codes are
            // compared.
            const std::vector<double> values =
                format == 0x8015 || narrow ? all_values(format, sercel) : std::vector<double>{};
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "wanted " << wanted[i]);
                const exact_sample got = reference_sample(format, sercel, e.data, i);
                // Comparing bits instead of floats tells 0 from -0, which compare equal as
                // numbers.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(e.values[i]),
                          std::bit_cast<std::uint32_t>(got.as_float()))
                    << e.values[i] << " reported, " << got.as_float() << " decoded";
                if (!values.empty()) {
                    // Only the distance is compared, so when two codes are equally near, either
                    // one passes.
                    EXPECT_EQ(std::fabs(got.value() - wanted[i]), nearest_distance(values, wanted[i]));
                    continue;
                }
                // The wider formats: neither neighbouring code is nearer, and IBM fractions are normalised
                // (an unnormalised one would have a finer neighbour one exponent down).
                for (const int step : {-1, 1}) {
                    bytes neighbour(e.data.begin() + static_cast<std::ptrdiff_t>(width * i),
                                    e.data.begin() + static_cast<std::ptrdiff_t>(width * (i + 1)));
                    // The step wraps within the width of the code: in 3 bytes, 0xFFFFFF + 1 comes
                    // back as 0. At the end of an integer range, 0x7FFFFF + 1 turns into the most
                    // negative value, which is farther away, so the comparison below still holds
                    // for a value held at the limit.
                    std::uint32_t w = big_endian(neighbour, 0, static_cast<int>(width)) + step;
                    for (std::size_t k = width; k-- > 0; w >>= 8) neighbour[k] = static_cast<std::uint8_t>(w);
                    // Exponent 255 is no IEEE value in range; the reader makes an infinity of it.
                    if (format == 0x8058 && (neighbour[0] & 0x7F) == 0x7F && neighbour[1] >= 0x80) continue;
                    EXPECT_LE(std::fabs(got.value() - wanted[i]),
                              std::fabs(reference_sample(format, sercel, neighbour, 0).value() - wanted[i]));
                }
                // An IBM fraction is normalised when its top hexadecimal digit is not 0, that is
                // from 0x100000 up. At the lowest exponent, 16^-64 with a 24-bit fraction or
                // 2^-280, there is no exponent left to shift into, so smaller fractions and zero
                // are allowed there.
                if (format == 0x8048) {
                    EXPECT_TRUE(got.exponent == -280 || std::llabs(got.mantissa) >= 0x100000);
                }
            }
        }
    }
}

TEST(segd_writer, encodings_match_bytes_written_from_the_segd_rules) {
    struct sample_case {
        std::uint16_t format;
        bool sercel;
        std::vector<double> wanted;
        bytes data;
    };
    // The sercel cases differ in how negative fractions are coded. Byte 0xB3 of 0x8022 has
    // exponent 3 and fraction bits 0011: as a one's complement that is -12/16 x 64 = -48, as a
    // two's complement -13/16 x 64 = -52. In 0x8048, 0xC276A000 is -0x76.A, or -118.625.
    const sample_case cases[] = {
        {0x8015,
         false,
         {16384, -0.499969482421875, 0, -31.9990234375},
         {0xF0, 0x05, 0x40, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x80, 0x00}},
        {0x8015, true, {-32, 1}, {0x51, 0x00, 0x80, 0x00, 0x40, 0x00, 0, 0, 0, 0}},
        {0x8022, false, {-48, -0.9375, 15360}, {0xB3, 0x80, 0x7F}},
        {0x8022, true, {-52, -1}, {0xB3, 0x80}},
        {0x8024, false, {-59.4375, 16380}, {0xB1, 0x23, 0x7F, 0xFF}},
        {0x8024, true, {-59.453125}, {0xB1, 0x23}},
        {0x8036, false, {1193046, -1, -8388608}, {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00}},
        {0x8038, false, {305419896, -1}, {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x8042, false, {-2.5, 3968, -0.03125}, {0xA5, 0x7F, 0x81}},
        {0x8044, false, {-2.822265625, 4095.5}, {0xA5, 0xA5, 0x7F, 0xFF}},
        {0x8048, false, {1, -118.625}, {0x41, 0x10, 0x00, 0x00, 0xC2, 0x76, 0xA0, 0x00}},
        {0x8058, false, {1, 0x1p-149}, {0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const sample_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << (c.sercel ? " sercel" : ""));
        EXPECT_EQ(encode_samples(c.format, c.wanted, c.sercel).data, c.data);
    }
    // A format code the encoder does not know and a NaN are refused with an exception, not
    // replaced by some other sample.
    EXPECT_THROW(encode_samples(0x8016, std::vector<double>{1}), std::invalid_argument);
    EXPECT_THROW(encode_samples(0x8058, std::vector<double>{NAN}), std::invalid_argument);
}

// ---- Whole records ----

TEST(segd_writer, stream_and_tape_hold_the_same_bytes) {
    shot s = simple_shot({.channel_sets = 2,
                          .traces_per_set = 3,
                          .samples = 50,
                          .aux_traces = 1,
                          .extensions = 1,
                          .trailers = 2});
    // One trace gets more extensions than the others, so the block sizes on tape must follow each
    // trace and not the shot's options.
    s.traces[1].extensions = 2;
    const tape t = shot_tape(s);
    // The header record, seven traces, one block for both trailers and a file mark: 10 entries. A
    // file mark is an empty block, so joining all blocks gives the stream without any extra bytes.
    ASSERT_EQ(t.size(), 1 + s.traces.size() + 1 + 1);
    EXPECT_EQ(t.front(), header_record(s));
    EXPECT_EQ(t[t.size() - 2], trailer_bytes(s)) << "the trailers' own block";
    EXPECT_TRUE(t.back().empty()) << "file mark";
    EXPECT_EQ(t[2].size(), 20 + 2 * 32 + 50 * 4u);
    bytes joined;
    for (const bytes& b : t) joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(joined, shot_stream(s));

    const std::vector<shot> shots = {s, simple_shot({.file_number = 2})};
    const tape two = tape_of(shots);
    // The second shot adds a header, one trace and its file mark, and the tape ends with one mark
    // more.
    ASSERT_EQ(two.size(), t.size() + 3 + 1);
    EXPECT_TRUE(two[two.size() - 2].empty() && two.back().empty()) << "double file mark";
    EXPECT_EQ(parse_tape_file(tape_file(two)), two);
    // The length announces 5 bytes, but only one follows.
    EXPECT_THROW(parse_tape_file(bytes{5, 0, 0, 0, 1}), std::invalid_argument);
}

// In the file each block follows its length, four bytes with the lowest first. Length 0 is a file
// mark, and 0xFFFFFFFF stands for a failed read with no data after it. read_tape_file moves the
// span past what it has read, so the order of the calls below is part of the test.
TEST(tape_file, plays_blocks_file_marks_failed_reads_and_whatever_a_cut_file_still_holds) {
    bytes file = tape_file({{1, 2, 3}, {}});
    append_failed_read(file);
    append_tape_file_block(file, bytes{4, 5});
    EXPECT_EQ(file, (bytes{3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 4, 5}));
    EXPECT_THROW(parse_tape_file(file), std::invalid_argument) << "a failed read is no block";

    // Each read as a drive returns it: a block cut to the room asked for, 0 at the file mark, a failure,
    // then 0 for good after the end.
    std::span<const std::uint8_t> unread = file;
    std::uint8_t buffer[8] = {};
    // The third byte of the block is lost, as the room was 2: the next read already meets the file
    // mark.
    EXPECT_EQ(read_tape_file(unread, buffer, 2), 2);
    EXPECT_EQ(bytes(buffer, buffer + 2), (bytes{1, 2}));
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), 0);
    // Cleared first, so that EIO can only come from the read that follows.
    errno = 0;
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), 2);
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), 0);
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), 0);

    // Cut inside a block, and inside a length: the bytes that are there, with a strict parse refusing both.
    const bytes cut_block{5, 0, 0, 0, 9, 8};
    unread = cut_block;
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), 2);
    EXPECT_EQ(bytes(buffer, buffer + 2), (bytes{9, 8}));
    const bytes cut_length{0xFF, 0xFF, 0xFF};
    unread = cut_length;
    EXPECT_EQ(read_tape_file(unread, buffer, sizeof buffer), 0) << "no failed read without all four bytes";
    EXPECT_TRUE(unread.empty());
    EXPECT_THROW(parse_tape_file(cut_block), std::invalid_argument);
    EXPECT_THROW(parse_tape_file(cut_length), std::invalid_argument);
}

// A stream pads to whole groups of four samples in 10 bytes, while a tape block stops early so
// that its length tells the count. Nine samples take 30 bytes in a stream, which would read as 12;
// a block with 23 or 24 bytes of samples gives 9.
TEST(segd_writer, tape_blocks_of_0x8015_give_the_true_sample_count) {
    for (const unsigned samples : {8u, 9u, 10u, 11u}) {
        SCOPED_TRACE(samples);
        const shot s = simple_shot({.format_code = 0x8015, .samples = samples});
        const bytes stream = trace_bytes(s, s.traces[0], record_form::stream);
        const bytes block = trace_bytes(s, s.traces[0], record_form::block);
        EXPECT_EQ(stream.size(), 20 + 10 * ((samples + 3) / 4));
        EXPECT_EQ((block.size() - 20) * 4 / 10, samples) << "the reader's count from the block length";
        // The block form must be the stream form cut short. Only the first range has an end here,
        // so the stream must be at least as long as the block.
        EXPECT_TRUE(std::equal(block.begin(), block.end(), stream.begin()));
    }
}

// End times count units of 2 ms, so a count fits only if its last sample falls on an even
// millisecond. At 1 ms, 1001 samples end at 1000 ms, or 500 units; 1000 samples end at 999 ms and
// need the extension. At 0.5 ms, 37 samples end at 18 ms and 38 at 18.5 ms.
TEST(segd_writer, simple_shots_give_the_sample_count_by_end_time_or_extension) {
    struct count_case {
        std::uint8_t interval;
        unsigned samples;
        bool by_extension;
    };
    for (const count_case c :
         {count_case{32, 100, false}, {16, 1001, false}, {16, 1000, true}, {8, 37, false}, {8, 38, true}}) {
        SCOPED_TRACE(testing::Message() << int{c.interval} << " " << c.samples);
        const shot s = simple_shot({.samples = c.samples, .base_scan_interval = c.interval});
        const bytes record = header_record(s);
        const bytes trace = trace_bytes(s, s.traces[0], record_form::stream);
        const std::uint32_t end_time = big_endian(record, 32 + 4, 2);
        ASSERT_EQ(trace[9], c.by_extension ? 1 : 0);
        if (c.by_extension) {
            // With the count in the extension the end time stays 0, so the descriptor gives no
            // duration that could contradict it.
            EXPECT_EQ(end_time, 0u);
            EXPECT_EQ(big_endian(trace, 20 + 7, 3), c.samples);
        } else {
            EXPECT_EQ(end_time * 2 * 16 / c.interval + 1, c.samples);
        }
        EXPECT_EQ(s.traces[0].samples.size(), c.samples);
    }
}

TEST(segd_writer, expected_records_carry_the_fields_at_their_trace_header_positions) {
    shot s = simple_shot({.samples = 3, .aux_traces = 1, .file_number = 4321});
    // The two-digit year becomes 2029 with the default pivot and 1929 with a pivot of 20, since 29
    // lies above it.
    s.year = 29;
    // Channel set 0 is the auxiliary one, so the seismic set is number 1. Its start of 100 units
    // of 2 ms appears as 200 ms at byte 109.
    s.scan_types[0].channel_sets[1].start_time = 100;
    EXPECT_EQ(expected_traces(s).size(), 1u) << "the seismic trace only";
    const std::vector<expected_trace> all = expected_traces(s, {.aux = true});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].trace_id_code, 4) << "time break";
    EXPECT_EQ(expected_traces(s, {.pivot_year = 20})[0].year_recorded, 1929);

    const expected_trace& t = all[1];
    EXPECT_EQ(t.samples, encode_samples(0x8058, s.traces[1].samples).values);
    const bytes record = trace_record(t);
    ASSERT_EQ(record.size(), 240 + 3 * 4u);
    // Reads a number in the machine's own byte order at a byte position counted from 1. The second
    // argument serves only for its type, which sets the width.
    const auto field = [&](int first_byte, auto type) {
        decltype(type) v;
        std::memcpy(&v, &record[first_byte - 1], sizeof v);
        return static_cast<long>(v);
    };
    const std::map<int, long> fields = {{9, 4321},   {13, 1},    {29, 1},   {109, 200}, {115, 3}, {117, 2000},
                                        {157, 2029}, {159, 123}, {161, 12}, {163, 34},  {165, 56}};
    for (const auto& [first_byte, value] : fields) {
        EXPECT_EQ(first_byte < 17 ? field(first_byte, std::int32_t{}) : field(first_byte, std::int16_t{}),
                  value)
            << "byte " << first_byte;
    }
    // With the listed fields blanked, the rest of the 240-byte header must be zero, so a value
    // written to a wrong place shows up too. Keys below 17 are four bytes wide, the others two.
    bytes others(record.begin(), record.begin() + 240);
    for (const auto& [first_byte, value] : fields)
        std::fill_n(others.begin() + first_byte - 1, first_byte < 17 ? 4 : 2, 0);
    EXPECT_EQ(others, bytes(240, 0));
    EXPECT_EQ(std::memcmp(&record[240], t.samples.data(), 12), 0);
}

// ---- The generator ----

struct command_output {
    int status;
    bytes out;
};

// The words go through the shell unquoted and split at blanks. Output is read to its end before
// pclose, as the generator could otherwise stop on a full pipe or be killed by a closed one. A
// status of -1 means that the command could not be started or did not exit by itself.
command_output run_segdgen(const std::string& words) {
    const std::string command = std::string(SEGDGEN_COMMAND) + " " + words + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, {}};
    command_output result{0, {}};
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.out.insert(result.out.end(), chunk, chunk + got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(segdgen, writes_the_simple_shots_of_its_options_in_both_modes) {
    struct generator_case {
        std::string words;
        std::uint32_t shots;
        shot_options options;
    };
    // Options not named in the words keep the defaults of shot_options, so these cases also tie
    // the generator's defaults to those of the library.
    const generator_case cases[] = {
        {"format=8024 shots=2 sets=2 traces=3 samples=37 interval=16 aux=2 trailers=2 seed=7",
         2,
         {.format_code = 0x8024,
          .channel_sets = 2,
          .traces_per_set = 3,
          .samples = 37,
          .aux_traces = 2,
          .base_scan_interval = 16,
          .trailers = 2,
          .seed = 7}},
        {"format=8015 shots=3 traces=2 samples=10 extensions=2 gh2=1",
         3,
         {.format_code = 0x8015, .traces_per_set = 2, .samples = 10, .extensions = 2, .escapes = true}},
        {"format=8022 shots=1 sets=3 traces=2 samples=5 sercel=1",
         1,
         {.format_code = 0x8022,
          .channel_sets = 3,
          .traces_per_set = 2,
          .samples = 5,
          .headers = header_layout::sn358}},
    };
    for (const generator_case& c : cases) {
        SCOPED_TRACE(c.words);
        std::vector<shot> shots;
        // File numbers start at 1 and go up by one for each shot; all other options, the seed
        // included, stay the same.
        for (std::uint32_t file = 1; file <= c.shots; ++file) {
            shot_options o = c.options;
            o.file_number = file;
            shots.push_back(simple_shot(o));
        }
        const command_output stream = run_segdgen(c.words);
        EXPECT_EQ(stream.status, 0);
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing whole records.
        EXPECT_TRUE(stream.out == stream_of(shots));
        const command_output tape = run_segdgen(c.words + " mode=tape");
        EXPECT_EQ(tape.status, 0);
        EXPECT_TRUE(tape.out == tape_file(tape_of(shots)));
    }
    EXPECT_EQ(run_segdgen("").status, 1) << "usage";
    EXPECT_EQ(run_segdgen("samples=65536").status, 1);
    EXPECT_EQ(run_segdgen("sercel=1 sets=30").status, 1);
}

// With revision=, the records of the Revision 3 writer, which the program converts to the trace records
// the writer says.
TEST(segdgen, writes_the_revision_3_records_of_its_options_in_both_modes) {
    struct generator_case {
        std::string words;
        std::uint32_t shots;
        rev3::record_options options;
        std::size_t block_bytes;
        void (*more)(rev3::record&);
    };
    // Each function sets what record_options is not used for here, on every record after
    // simple_record has built it. The block size must match block_bytes in the words, or the 65536
    // used without that word.
    const generator_case cases[] = {
        {"revision=3.0 format=8080 shots=2 sets=2 traces=3 samples=37 interval_us=250 aux=2 trailers=2 "
         "seed=7 "
         "label=1",
         2,
         {.format_code = 0x8080,
          .channel_sets = 2,
          .traces_per_set = 3,
          .samples = 37,
          .interval = 250,
          .aux_traces = 2,
          .seed = 7},
         65536,
         [](rev3::record& r) {
             r.label = true;
             r.trailers.resize(2);
         }},
        {"revision=3.1 format=9036 traces=2 samples=300 extended=1 gh2=1 block_bytes=100",
         1,
         {.format_code = 0x9036, .revision = {3, 1}, .traces_per_set = 2, .samples = 300, .interval = 2000},
         100,
         [](rev3::record& r) {
             r.escapes = true;
             r.extended_recording = true;
             r.scan_types[0].channel_sets[0].extensions = 2;
             for (rev3::trace& t : r.traces) t.timestamp = r.time_zero;
         }},
        {"revision=3.1 format=9080 traces=4 samples=20 spike=3 spike_step=5",
         1,
         {.format_code = 0x9080, .revision = {3, 1}, .traces_per_set = 4, .samples = 20, .interval = 2000},
         65536,
         [](rev3::record& r) {
             for (std::size_t k = 0; k < r.traces.size(); ++k) {
                 // Every trace is zero but for one sample, which moves by the step from trace to
                 // trace and wraps at the trace's length: samples 3, 8, 13 and 18 for the four
                 // traces.
                 r.traces[k].samples.assign(20, 0.0);
                 r.traces[k].samples[(3 + 5 * k) % 20] = 1.0;
             }
         }},
    };
    for (const generator_case& c : cases) {
        SCOPED_TRACE(c.words);
        std::vector<rev3::record> records;
        for (std::uint32_t file = 1; file <= c.shots; ++file) {
            rev3::record_options o = c.options;
            o.file_number = file;
            records.push_back(rev3::simple_record(o));
            c.more(records.back());
        }
        // Auxiliary traces are included because both conversions below run with aux=1; the two
        // settings must change together.
        const bytes expected = rev3::expected_output(records, {.aux = true});
        const command_output stream = run_segdgen(c.words);
        EXPECT_EQ(stream.status, 0);
        EXPECT_TRUE(stream.out == rev3::stream_of(records));
        const run_result piped = run_varnock({"tape=-", "use_stdio=1", "aux=1"}, stream.out);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(same_records(piped.out, expected));
        const command_output tape = run_segdgen(c.words + " mode=tape");
        EXPECT_EQ(tape.status, 0);
        EXPECT_TRUE(tape.out == tape_file(rev3::tape_of(records, c.block_bytes)));
        // The strict parse throws if the generated tape is cut short or holds a failed read, so
        // the conversion starts from a whole tape.
        const run_result taped = run_varnock_on_tape({"tape=-", "aux=1"}, parse_tape_file(tape.out));
        EXPECT_EQ(taped.status, 0) << taped.err;
        EXPECT_TRUE(same_records(taped.out, expected));
    }
    // Here 70000 samples are accepted, although 65536 are refused without a revision. Only the
    // length of the output is compared.
    EXPECT_EQ(run_segdgen("revision=3.0 samples=70000 traces=1").out.size(),
              rev3::stream_of(std::vector{rev3::simple_record({.samples = 70000, .interval = 2000})}).size());
    // The two sets of words do not mix: interval and sercel are refused with a revision, while
    // label, extended and interval_us are refused without one.
    for (const char* refused :
         {"revision=3.2", "revision=3.0 format=9058", "revision=3.1 interval=16", "revision=3.0 sercel=1",
          "revision=3.0 damage=channel_sets_per_scan_type_65535", "label=1", "extended=1", "interval_us=500",
          "revision=3.0 block_bytes=0"})
        EXPECT_EQ(run_segdgen(refused).status, 1) << refused;
}

}  // namespace
