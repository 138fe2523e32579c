// Tests of the format-code screening and the sample decoders.
#include "segd/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/sample_count.hpp"
#include "app/trace_record.hpp"
#include "par/par.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

namespace {

using testing::HasSubstr;

constexpr float inf = std::numeric_limits<float>::infinity();
// A not-a-number that no decoder produces, planted in the record before each decode.
constexpr std::uint32_t sentinel_bits = 0x7FBADBADu;

std::vector<std::uint32_t> bit_patterns(const float* values, std::size_t count) {
    std::vector<std::uint32_t> patterns;
    for (std::size_t i = 0; i < count; ++i) patterns.push_back(std::bit_cast<std::uint32_t>(values[i]));
    return patterns;
}

std::vector<std::uint32_t> bit_patterns(const std::vector<float>& values) {
    return bit_patterns(values.data(), values.size());
}

bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    bytes data(count);
    for (auto& b : data) b = static_cast<unsigned char>(byte(generator));
    return data;
}

// What a stream of `count` samples of the format occupies.
std::size_t sample_bytes(std::uint16_t code, std::size_t count) {
    switch (code) {
        case 0x8015:
            return (count + 3) / 4 * 10;
        case 0x8022:
        case 0x8042:
            return count;
        case 0x8024:
        case 0x8044:
            return 2 * count;
        case 0x8036:
        case 0x9036:
            return 3 * count;
        case 0x8080:
        case 0x9080:
            return 8 * count;
        default:
            return 4 * count;
    }
}

constexpr int trace_number = 7;

class DecodeTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The diagnostics name the program by xargv[0].
        static char name[] = "decode_test";
        static char* argv[] = {name, nullptr};
        if (xargc == 0) initargs(1, argv);
    }

    // The framing of a message printed through warn.
    static std::string warning(const std::string& message) {
        // Appended piece by piece: GCC 12 at -O3 misreads "\n" + std::string as an overlapping copy.
        std::string text = "\n";
        return text.append(xargv[0]).append(": ").append(message).append("\n");
    }
    static std::string consistency_warning() {
        return warning("Tape read length for trace " + std::to_string(trace_number) +
                       " inconsistent with trace length computed from header(s)\n");
    }

    // Takes one trace from `in` as the trace loop does, into samples poisoned with the sentinel: its
    // extent by the sample-count rule (a trace block of block_length bytes in block mode), its samples,
    // then the rest of the trace skipped; keeps what went to standard error.
    int decode(std::uint16_t code, int nominal_count, byte_stream* in, bool sercel = false,
               std::optional<int> block_length = std::nullopt, int extension_count = 0,
               std::endian order = std::endian::native) {
        std::fill_n(data.get(), max_trace_samples, std::bit_cast<float>(sentinel_bits));
        testing::internal::CaptureStderr();
        const trace_extent extent = settle_trace_extent(nominal_count, block_length, extension_count,
                                                        sample_unit_of(code), trace_number);
        decode_samples(code, extent.kept, sercel, order, in, data.get());
        skip_samples(code, extent.recorded, extent.kept, in);
        messages = testing::internal::GetCapturedStderr();
        decoded = extent.kept;
        return extent.kept;
    }

    std::vector<float> samples() const { return {data.get(), data.get() + decoded}; }

    // Whether no element from `from` on was written.
    bool untouched_from(std::size_t from) const {
        for (std::size_t i = from; i < max_trace_samples; ++i) {
            if (std::bit_cast<std::uint32_t>(data[i]) != sentinel_bits) return false;
        }
        return true;
    }

    int decoded = 0;
    std::unique_ptr<float[]> data = std::make_unique<float[]>(max_trace_samples);
    std::string messages;
};

enum class sercel_flag { off, on, either };

struct worked_example {
    std::uint16_t code;
    sercel_flag flag;
    bytes input;
    std::vector<float> expected;
};

TEST_F(DecodeTest, WorkedExamples) {
    const worked_example examples[] = {
        {0x8015,
         sercel_flag::off,
         {0xF0, 0xA5, 0x40, 0x00, 0xC0, 0x00, 0xFF, 0xFF, 0x80, 0x00},
         {16384.0f, -0.499969482421875f, 0.0f, -31.9990234375f}},
        {0x8015,
         sercel_flag::on,
         {0xF0, 0xA5, 0x40, 0x00, 0xC0, 0x00, 0xFF, 0xFF, 0x80, 0x00},
         {16384.0f, -0.5f, -0.03125f, -32.0f}},
        {0x8022, sercel_flag::off, {0xB3, 0x80, 0x7F, 0x8F}, {-48.0f, -0.9375f, 15360.0f, 0.0f}},
        {0x8022, sercel_flag::on, {0xB3, 0x80, 0x7F, 0x8F}, {-52.0f, -1.0f, 15360.0f, -0.0625f}},
        {0x8024, sercel_flag::off, {0xB1, 0x23, 0x7F, 0xFF, 0x8F, 0xFF}, {-59.4375f, 16380.0f, 0.0f}},
        {0x8024,
         sercel_flag::on,
         {0xB1, 0x23, 0x7F, 0xFF, 0x8F, 0xFF},
         {-59.453125f, 16380.0f, -0.000244140625f}},
        {0x8036,
         sercel_flag::either,
         {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00},
         {1193046.0f, -1.0f, -8388608.0f}},
        {0x8038,
         sercel_flag::either,
         {0x12, 0x34, 0x56, 0x78, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {305419904.0f, 2147483648.0f, -1.0f}},
        {0x8042, sercel_flag::either, {0xA5, 0x7F, 0x81, 0x80}, {-2.5f, 3968.0f, -0.03125f, 0.0f}},
        {0x8044, sercel_flag::either, {0xA5, 0xA5, 0x7F, 0xFF, 0x80, 0x00}, {-2.822265625f, 4095.5f, 0.0f}},
        // 2^(-260) and -2^(-280) are too small for a float and give +0.0.
        {0x8048,
         sercel_flag::either,
         {0x41, 0x10, 0x00, 0x00, 0xC2, 0x76, 0xA0, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00},
         {1.0f, -118.625f, inf, -inf, 0.0f, 0.0f, 0.0f}},
        {0x8058,
         sercel_flag::either,
         {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x49, 0x0F, 0xDB, 0x00, 0x00, 0x00, 0x01, 0x7F, 0xC0, 0x00, 0x00,
          0x80, 0x00, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x01, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00},
         {1.0f, -std::numbers::pi_v<float>, std::numeric_limits<float>::denorm_min(), inf, 0.0f, -inf,
          std::bit_cast<float>(0x007FFFFFu), -inf}},
        // 1.0, -pi to the nearest float, 1 + 2^-24 (a tie, to even), 1 + 3 x 2^-24 (a tie, up), 1e300 and
        // -1e300 (infinities), 1e-300 and -0.0 (+0.0), a not-a-number (an infinity of its sign).
        {0x8080,
         sercel_flag::either,
         {0x3F, 0xF0, 0,    0,    0,    0,    0,    0,    0xC0, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D,
          0x18, 0x3F, 0xF0, 0,    0,    0x10, 0,    0,    0,    0x3F, 0xF0, 0,    0,    0x30, 0,
          0,    0,    0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C, 0xFE, 0x37, 0xE4, 0x3C, 0x88,
          0x00, 0x75, 0x9C, 0x01, 0xA5, 0x6E, 0x1F, 0xC2, 0xF8, 0xF3, 0x59, 0x80, 0,    0,    0,
          0,    0,    0,    0,    0xFF, 0xF8, 0,    0,    0,    0,    0,    1},
         {1.0f, -std::numbers::pi_v<float>, 1.0f, 1.0f + 0x1p-22f, inf, -inf, 0.0f, 0.0f, -inf}},
        // The little-endian twins: each sample's bytes reversed.
        {0x9036,
         sercel_flag::either,
         {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80},
         {1193046.0f, -1.0f, -8388608.0f}},
        {0x9038,
         sercel_flag::either,
         {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x7F},
         {305419904.0f, 2147483648.0f}},
        {0x9058,
         sercel_flag::either,
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0xC0, 0xFF},
         {1.0f, 0.0f, -inf}},
        {0x9080,
         sercel_flag::either,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0xC0},
         {1.0f, -std::numbers::pi_v<float>}},
    };
    for (const worked_example& example : examples) {
        for (const bool sercel : {false, true}) {
            if (example.flag != sercel_flag::either && sercel != (example.flag == sercel_flag::on)) continue;
            SCOPED_TRACE(testing::Message() << std::hex << example.code << " Sercel " << sercel);
            const int count = static_cast<int>(example.expected.size());
            const auto in = memory_stream(example.input);
            EXPECT_EQ(decode(example.code, count, in.get(), sercel), count);
            EXPECT_EQ(bit_patterns(samples()), bit_patterns(example.expected));
            EXPECT_EQ(sftell(in.get()), static_cast<std::int64_t>(example.input.size()));
            EXPECT_EQ(messages, "");
        }
    }
}

struct block_case {
    std::uint16_t code;
    int block_length;
    int extension_count;
    int nominal_count;
    int expected_count;
    bool inconsistent;
};

TEST_F(DecodeTest, BlockModeCountsSamplesFromTheBlockLength) {
    const block_case cases[] = {
        {0x8024, 4020, 0, 1000, 2000, true},
        {0x8038, 4084, 2, 1000, 1000, false},
        {0x8036, 4021, 0, 1333, 1333, false},  // two bytes left over
        {0x8015, 4020, 0, 1600, 1600, false},  // 400 groups
        {0x8015, 45, 0, 10, 10, false},        // 25 bytes: two groups and half of a third
        {0x8022, 30, 0, 10, 10, false},
        {0x8042, 30, 0, 10, 10, false},
        {0x8058, 20, 0, 0, 0, false},
        {0x8058, 83, 2, 1000, 0, true},  // shorter than its headers by one byte
        {0x8022, 10, 0, 1, 0, true},
    };
    const bytes input(300000, 0x11);
    for (const block_case& test : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << test.code << std::dec << " L=" << test.block_length);
        const auto in = memory_stream(input);
        EXPECT_EQ(
            decode(test.code, test.nominal_count, in.get(), false, test.block_length, test.extension_count),
            test.expected_count);
        EXPECT_TRUE(untouched_from(test.expected_count));
        EXPECT_EQ(messages, test.inconsistent ? consistency_warning() : "");
    }
}

TEST_F(DecodeTest, BlockTooLongForTheRecordIsCut) {
    const bytes input(270320, 0x01);
    const auto in = memory_stream(input);
    // 0x8022: 270300 bytes hold as many samples.
    EXPECT_EQ(decode(0x8022, 65535, in.get(), false, 270320), 65535);
    EXPECT_EQ(messages, "");  // the sample path tells of the cut
    EXPECT_EQ(data[65534], 1.0f / 16);
}

TEST_F(DecodeTest, PartGroupOf20BitSamplesWritesOnlyTheCount) {
    // Stream mode: five samples take two whole groups.
    bytes input = random_bytes(21, 1);
    auto in = memory_stream(input);
    EXPECT_EQ(decode(0x8015, 5, in.get()), 5);
    EXPECT_EQ(sftell(in.get()), 20);
    EXPECT_TRUE(untouched_from(5));

    // Block mode at the record's limit; the last group's bytes all belong to the trace.
    input = random_bytes(163840, 2);
    for (const int count : {65533, 65534, 65535}) {
        SCOPED_TRACE(count);
        in = memory_stream(input);
        const int block_length = 20 + (count * 10 + 3) / 4;
        EXPECT_EQ(decode(0x8015, count, in.get(), false, block_length), count);
        EXPECT_EQ(sftell(in.get()), 163840);
        EXPECT_TRUE(untouched_from(count));
        EXPECT_EQ(messages, "");
    }
}

TEST_F(DecodeTest, NoSamplesReadsNothing) {
    const bytes input{0x3F, 0x80, 0x00, 0x00};
    const auto in = memory_stream(input);
    EXPECT_EQ(decode(0x8058, 0, in.get()), 0);
    EXPECT_EQ(sftell(in.get()), 0);
    EXPECT_TRUE(untouched_from(0));
    EXPECT_EQ(messages, "");
}

TEST_F(DecodeTest, BytesPastTheEndReadAsAllOnes) {
    const bytes input{0x3F, 0x80};
    const auto in = memory_stream(input);
    EXPECT_EQ(decode(0x8058, 2, in.get()), 2);
    EXPECT_EQ(bit_patterns(samples()), (std::vector<std::uint32_t>{0x3F80FFFF, 0xFF800000}));
    EXPECT_TRUE(sfeof(in.get()));
}

TEST_F(DecodeTest, StreamCountTooLongForTheRecordIsCutAndSkipped) {
    struct long_trace {
        std::uint16_t code;
        int count;
    };
    // 70001 samples of 0x8015 end in a part group, whose whole 10 bytes belong to the trace.
    for (const long_trace trace : {long_trace{0x8058, 70000}, long_trace{0x8015, 70001}}) {
        SCOPED_TRACE(testing::Message() << std::hex << trace.code);
        const std::size_t trace_bytes = sample_bytes(trace.code, trace.count);
        bytes input = random_bytes(trace_bytes + 4, 3);
        const auto in = memory_stream(input);
        const auto expected = memory_stream(input);
        EXPECT_EQ(decode(trace.code, trace.count, in.get()), 65535);
        EXPECT_EQ(sftell(in.get()), static_cast<std::int64_t>(trace_bytes));
        EXPECT_EQ(messages, consistency_warning());
        const std::vector<float> kept = samples();
        decode(trace.code, 65535, expected.get());
        EXPECT_EQ(bit_patterns(kept), bit_patterns(samples()));
    }
}

TEST_F(DecodeTest, StreamSkipStopsAtTheEndOfInput) {
    // The input ends inside the samples kept, or inside those skipped.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{4 * 65535 + 10}}) {
        SCOPED_TRACE(size);
        const bytes input(size, 0);
        const auto in = memory_stream(input);
        EXPECT_EQ(decode(0x8038, std::numeric_limits<int>::max(), in.get()), 65535);
        EXPECT_EQ(sftell(in.get()), static_cast<std::int64_t>(size));
        EXPECT_EQ(messages, consistency_warning());
    }
}

TEST_F(DecodeTest, NegativeNominalCountGivesNoSamples) {
    const bytes input(16, 0);
    const auto in = memory_stream(input);
    EXPECT_EQ(decode(0x8058, -4, in.get()), 0);
    EXPECT_EQ(sftell(in.get()), 0);
    EXPECT_EQ(messages, consistency_warning());
}

// The in-place path (all bytes in memory) and the byte path (the input ends inside the trace, the missing
// bytes reading as 0xFF) must give the same floats.
TEST_F(DecodeTest, InPlaceAndByteByByteAgree) {
    constexpr int count = 4001;  // several chunks, and a part group for 0x8015
    for (const std::uint16_t code : all_formats) {
        for (const bool sercel : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " Sercel " << sercel);
            const std::size_t trace_bytes = sample_bytes(code, count);
            bytes input = random_bytes(trace_bytes, code);
            constexpr std::size_t missing = 7;
            std::fill(input.end() - missing, input.end(), 0xFF);

            const auto whole = memory_stream(input);
            decode(code, count, whole.get(), sercel);
            const std::vector<float> in_place = samples();
            const auto cut = memory_stream(input, trace_bytes - missing);
            decode(code, count, cut.get(), sercel);
            EXPECT_EQ(bit_patterns(samples()), bit_patterns(in_place));
            EXPECT_EQ(sftell(whole.get()), static_cast<std::int64_t>(trace_bytes));
        }
    }
}

// Every decoder version this processor can run gives the samples of the default one, bit for bit: every
// format, both readings of the Sercel formats, both byte orders, lengths that end in every part of a
// step and runs long enough for the table lookups of the one-byte formats.
TEST_F(DecodeTest, EveryDecoderVersionGivesTheSameBits) {
    constexpr std::endian other =
        std::endian::native == std::endian::big ? std::endian::little : std::endian::big;
    std::vector<int> counts;
    for (int count = 1; count <= 70; ++count) counts.push_back(count);
    counts.insert(counts.end(), {127, 128, 129, 255, 256, 4001});
    for (const std::uint16_t code : all_formats) {
        const bytes input = random_bytes(sample_bytes(code, counts.back()), code + 2);
        for (const bool sercel : {false, true}) {
            for (const std::endian order : {std::endian::native, other}) {
                for (const int count : counts) {
                    SCOPED_TRACE(testing::Message()
                                 << std::hex << code << std::dec << " Sercel " << sercel << " swapped "
                                 << (order != std::endian::native) << " count " << count);
                    const bytes trace(input.begin(), input.begin() + sample_bytes(code, count));
                    ASSERT_TRUE(use_decoder_version(decoder_version::baseline));
                    const auto baseline_in = memory_stream(trace);
                    decode(code, count, baseline_in.get(), sercel, std::nullopt, 0, order);
                    const std::vector<std::uint32_t> expected = bit_patterns(samples());
                    for (const decoder_version version : decoder_versions) {
                        if (!use_decoder_version(version)) continue;
                        const auto in = memory_stream(trace);
                        decode(code, count, in.get(), sercel, std::nullopt, 0, order);
                        EXPECT_EQ(bit_patterns(samples()), expected) << decoder_version_name(version);
                    }
                }
            }
        }
    }
    choose_decoder_version();
}

// Stored in the other byte order, the samples are the same bits swapped, in the conversion loop and its
// tail, in place and byte by byte; nothing past the count is written.
TEST_F(DecodeTest, TheOtherByteOrderStoresTheSameSamplesSwapped) {
    constexpr std::endian other =
        std::endian::native == std::endian::big ? std::endian::little : std::endian::big;
    constexpr int count = 4001;
    for (const std::uint16_t code : all_formats) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        const std::size_t trace_bytes = sample_bytes(code, count);
        bytes input = random_bytes(trace_bytes, code + 1);
        constexpr std::size_t missing = 3;  // for the byte-by-byte path, which reads them as 0xFF
        std::fill(input.end() - missing, input.end(), 0xFF);
        const auto native = memory_stream(input);
        decode(code, count, native.get(), true);
        std::vector<std::uint32_t> swapped = bit_patterns(samples());
        for (std::uint32_t& bits : swapped) bits = __builtin_bswap32(bits);
        for (const std::size_t available : {trace_bytes, trace_bytes - missing}) {
            const auto in = memory_stream(input, available);
            decode(code, count, in.get(), true, std::nullopt, 0, other);
            EXPECT_EQ(bit_patterns(samples()), swapped);
            EXPECT_TRUE(untouched_from(count));
        }
    }
}

// A pipe hands out at most its capacity at a time, so that a record-sized trace needs refills of the
// stream's buffer in its middle; the samples must be those decoded from memory.
TEST_F(DecodeTest, PipeInputRefilledInsideTheTrace) {
    for (const std::uint16_t code : all_formats) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        const bytes input = random_bytes(sample_bytes(code, 65535), code);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::thread writer([&input, fd = ends[1]] {
            for (std::size_t done = 0; done < input.size();) {
                const ssize_t wrote = write(fd, input.data() + done, input.size() - done);
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            close(fd);
        });
        const stream_ptr piped(sfopen(("/dev/fd/" + std::to_string(ends[0])).c_str()));
        close(ends[0]);
        ASSERT_TRUE(piped);
        decode(code, 65535, piped.get());
        writer.join();
        const std::vector<float> from_pipe = samples();
        EXPECT_EQ(sftell(piped.get()), static_cast<std::int64_t>(input.size()));

        const auto in = memory_stream(input);
        decode(code, 65535, in.get());
        EXPECT_EQ(bit_patterns(from_pipe), bit_patterns(samples()));
    }
}

// Inputs for a format: every value of the 8- and 16-bit formats; for the others random units, and for
// the 32- and 64-bit ones also every sign and exponent with the extreme fractions (in the order of the
// format's bytes: the little-endian formats reversed).
bytes definition_inputs(std::uint16_t code) {
    const std::size_t unit_bytes = sample_bytes(code, 1);
    bytes input;
    if (unit_bytes <= 2) {
        for (std::uint32_t value = 0; value < 1u << 8 * unit_bytes; ++value) {
            for (std::size_t i = unit_bytes; i-- > 0;)
                input.push_back(static_cast<unsigned char>(value >> 8 * i));
        }
        return input;
    }
    input = random_bytes(4001 * unit_bytes, code);
    if (unit_bytes == 4 || unit_bytes == 8) {
        const int fraction_bits = unit_bytes == 4 ? 23 : 52;
        const std::uint64_t top = std::uint64_t{1} << (fraction_bits - 1), all = 2 * top - 1;
        for (std::uint64_t high = 0; high < (unit_bytes == 4 ? 512u : 4096u); ++high) {
            for (const std::uint64_t fraction : {std::uint64_t{0}, std::uint64_t{1}, top, all}) {
                const std::uint64_t u = high << fraction_bits | fraction;
                for (std::size_t i = unit_bytes; i-- > 0;) {
                    const std::size_t shift = code >= 0x9000 ? unit_bytes - 1 - i : i;
                    input.push_back(static_cast<unsigned char>(u >> 8 * shift));
                }
            }
        }
    }
    return input;
}

// Every format against the reference decoder, through the conversion loop and its tail (the counts are not
// multiples of a step).
TEST_F(DecodeTest, EveryFormatMatchesItsDefinition) {
    for (const std::uint16_t code : all_formats) {
        const std::size_t unit_bytes = sample_bytes(code, 1);
        const bytes input = definition_inputs(code);
        for (const bool sercel : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " Sercel " << sercel);
            // In pieces that fit a record, each a whole number of units.
            constexpr std::size_t piece_units = 32001;
            for (std::size_t first = 0; first < input.size(); first += piece_units * unit_bytes) {
                const bytes piece(input.begin() + first,
                                  input.begin() + std::min(input.size(), first + piece_units * unit_bytes));
                const std::size_t count = piece.size() / unit_bytes * (code == 0x8015 ? 4 : 1);
                std::vector<float> expected;
                for (std::size_t k = 0; k < count; ++k) {
                    expected.push_back(reference_sample(code, sercel, piece, k).as_float());
                }
                const auto in = memory_stream(piece);
                decode(code, static_cast<int>(expected.size()), in.get(), sercel);
                const std::vector<float> actual = samples();
                const auto [mismatch, _] = std::mismatch(
                    actual.begin(), actual.end(), expected.begin(), expected.end(), [](float a, float b) {
                        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
                    });
                EXPECT_EQ(mismatch, actual.end())
                    << "first difference at sample " << first / unit_bytes + (mismatch - actual.begin())
                    << ": " << *mismatch << " instead of " << expected[mismatch - actual.begin()];
            }
        }
    }
}

struct rejected_code {
    std::uint16_t code;
    const char* message;
};

using DecodeDeathTest = DecodeTest;

TEST_F(DecodeDeathTest, ScreeningRejectsCodesWithoutBit15) {
    const rejected_code rejected[] = {
        {0x0000, "Format 0000 illegal, do not use"},
        {0x0015, "Format 0015 (20 bit binary multiplexed) not yet implemented"},
        {0x0022, "Format 0022 (8 bit quaternary multiplexed) not yet implemented"},
        {0x0024, "Format 0024 (16 bit quaternary multiplexed) not yet implemented"},
        {0x0036, "Format 0036 (24 bit 2's compliment integer multiplexed) not yet implemented"},
        {0x0038, "Format 0038 (32 bit 2's compliment integer multiplexed) not yet implemented"},
        {0x0042, "Format 0042 (8 bit hexadecimal multiplexed) not yet implemented"},
        {0x0044, "Format 0044 (16 bit hexadecimal multiplexed) not yet implemented"},
        {0x0048, "Format 0048 (32 bit hexadecimal multiplexed) not yet implemented"},
        {0x0058, "Format 0058 (32 bit IEEE multiplexed) not yet implemented"},
        {0x0200, "Format 0200 illegal, do not use"},
        {0x1234, "Data format code: 1234 not recognized"},
        {0x7fff, "Data format code: 7fff not recognized"},
    };
    for (const rejected_code& test : rejected) {
        EXPECT_EXIT(screen_format_code(test.code), testing::ExitedWithCode(1),
                    HasSubstr(warning(test.message)));
    }
    for (const std::uint16_t code : {std::uint16_t{0x8016}, std::uint16_t{0x8058}}) screen_format_code(code);
}

TEST_F(DecodeDeathTest, DecodingRejectsUnknownCodesWithBit15) {
    const rejected_code rejected[] = {
        {0x8000, "Data format code: 8000 not recognized"},
        {0x8016, "Data format code: 8016 not recognized"},
        {0x8059, "Data format code: 8059 not recognized"},
        {0xffff, "Data format code: ffff not recognized"},
    };
    const bytes input(16, 0);
    for (const rejected_code& test : rejected) {
        const auto in = memory_stream(input);
        EXPECT_EXIT(sample_unit_of(test.code), testing::ExitedWithCode(1), HasSubstr(warning(test.message)));
        EXPECT_EXIT(decode_samples(test.code, 4, false, std::endian::native, in.get(), data.get()),
                    testing::ExitedWithCode(1), HasSubstr(warning(test.message)));
    }
}

}  // namespace
