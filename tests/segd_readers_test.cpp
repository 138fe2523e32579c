// SEG-D header block readers: where every byte lands, the 16-bit members, the bytes each reader takes and
// its result at the end of the input or after a read error; and the decoding of packed decimal fields.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "io/stream.hpp"
#include "segd/segd.hpp"
#include "segd/segd_rev3.hpp"
#include "tests/test_support.hpp"

namespace {

template <typename Record>
using reader = int (*)(Record&, byte_stream*);

template <typename Record>
std::array<std::uint8_t, sizeof(Record)> representation(const Record& record) {
    return std::bit_cast<std::array<std::uint8_t, sizeof(Record)>>(record);
}

// Byte n of the block holds the value n, so that every member shows which block bytes it received. Raw
// members must hold their bytes unchanged; `set_be16` gives the 16-bit members their expected values.
template <typename Record, typename Set_be16>
void expect_layout(const char* name, reader<Record> read, Set_be16 set_be16) {
    SCOPED_TRACE(name);
    bytes numbered(sizeof(Record));
    for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i] = static_cast<std::uint8_t>(i + 1);
    Record expected;
    std::memcpy(&expected, numbered.data(), sizeof expected);
    set_be16(expected);
    EXPECT_EQ(representation(read_record(read, numbered)), representation(expected));
}

TEST(SegdReaders, EveryByteLandsInTheMemberOfItsPosition) {
    const auto raw_only = [](auto&) {};
    expect_layout("gh1", get_gh1, [](segd_general_header_1& r) { r.format_code = 0x0304; });
    expect_layout("gh2", get_gh2, [](segd_general_header_2& r) { r.general_trailer_blocks = 0x0D0E; });
    expect_layout("ghn", get_ghn, [](segd_general_header_n& r) { r.phase_angle = 0x1112; });
    expect_layout("gn_sn358", get_gn_sn358, raw_only);
    expect_layout("csh", get_csh, [](segd_channel_set_header& r) {
        r.start_time = 0x0304;
        r.end_time = 0x0506;
        r.alias_filter_frequency = 0x0D0E;
        r.alias_filter_slope = 0x0F10;
        r.low_cut_filter_frequency = 0x1112;
        r.low_cut_filter_slope = 0x1314;
        r.first_notch = 0x1516;
        r.second_notch = 0x1718;
        r.third_notch = 0x191A;
        r.extended_channel_set_number = 0x1B1C;
    });
    expect_layout("ssh", get_ssh, raw_only);
    expect_layout("ech", get_ech, raw_only);
    expect_layout("exh", get_exh, raw_only);
    expect_layout("dth", get_dth, [](segd_dem_trace_header& r) { r.file_number = 0x0102; });
    expect_layout("the", get_the, raw_only);
    expect_layout("gt", get_gt, [](segd_general_trailer& r) { r.general_trailer_number = 0x0102; });
    expect_layout("rev3 gh3", get_gh3, raw_only);
    expect_layout("rev3 csd", get_rev3_csd, raw_only);
    expect_layout("rev3 the1", get_rev3_the1, raw_only);
}

TEST(SegdReaders, SixteenBitMembersAreFirstByteTimes256PlusSecond) {
    // BCD bytes keep their digits as hexadecimal digits: format 8015.
    EXPECT_EQ(read_record(get_gh1, block(32, {{3, 0x80}, {4, 0x15}})).format_code, 0x8015);
    EXPECT_EQ(read_record(get_ghn, block(32, {{17, 0xFF}, {18, 0xFE}})).phase_angle, -2);
    EXPECT_EQ(read_record(get_csh, block(32, {{3, 0x01}, {4, 0x2C}})).start_time, 300);
    EXPECT_EQ(read_record(get_csh, block(32, {{5, 0xFF}, {6, 0xFF}})).end_time, 0xFFFF);
}

// The bytes a reader takes from a stream holding more than its block.
template <typename Record>
std::int64_t bytes_taken(reader<Record> read) {
    const bytes data(100, 0x55);
    const stream_ptr input = memory_stream(data);
    Record record;
    EXPECT_EQ(read(record, input.get()), 0);
    return sftell(input.get());
}

TEST(SegdReaders, EachReaderTakesExactlyItsBlock) {
    EXPECT_EQ(bytes_taken(get_gh1), 32);
    EXPECT_EQ(bytes_taken(get_gh2), 32);
    EXPECT_EQ(bytes_taken(get_ghn), 32);
    EXPECT_EQ(bytes_taken(get_gn_sn358), 64);  // the two blocks that follow general header block 1
    EXPECT_EQ(bytes_taken(get_csh), 32);
    EXPECT_EQ(bytes_taken(get_ssh), 32);
    EXPECT_EQ(bytes_taken(get_ech), 32);
    EXPECT_EQ(bytes_taken(get_exh), 32);
    EXPECT_EQ(bytes_taken(get_dth), 20);  // the next byte starts the first extension, or the samples
    EXPECT_EQ(bytes_taken(get_the), 32);
    EXPECT_EQ(bytes_taken(get_gt), 32);
}

TEST(SegdReaders, InputEndingInsideABlockStillFillsAllOfIt) {
    bytes data(10);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
    const stream_ptr input = memory_stream(data);
    segd_extended_header block;
    EXPECT_EQ(get_ech(block, input.get()), 1);
    // Bytes 11-32 were each asked for and came back as -1.
    std::array<std::uint8_t, 32> expected;
    expected.fill(0xFF);
    std::copy(data.begin(), data.end(), expected.begin());
    EXPECT_EQ(std::to_array(block.bytes), expected);
}

TEST(SegdReaders, InputEndingAtTheEndOfABlockFailsTheNextReader) {
    const bytes data = block(32, {{3, 0x80}, {4, 0x15}});
    const stream_ptr input = memory_stream(data);
    segd_general_header_1 gh1;
    EXPECT_EQ(get_gh1(gh1, input.get()), 0);  // taking the last byte does not set end of file
    EXPECT_EQ(gh1.format_code, 0x8015);
    segd_general_header_2 gh2;
    EXPECT_EQ(get_gh2(gh2, input.get()), 1);
    // The indication stays set: a later reader fails as well.
    segd_dem_trace_header dth;
    EXPECT_EQ(get_dth(dth, input.get()), 1);
}

TEST(SegdReaders, ReadErrorFailsTheReader) {
    // Reading a directory fails (EISDIR): the stream sets its error indication, not end of file.
    byte_stream* in = sfopen(VARNOCK_SOURCE_DIR);
    ASSERT_NE(in, nullptr);
    segd_general_trailer gt;
    EXPECT_EQ(get_gt(gt, in), 1);
    EXPECT_TRUE(sferror(in));
    EXPECT_FALSE(sfeof(in));
    sfclose(in);
}

TEST(SegdDecoding, DigitsAndNibblesCountAtFaceValue) {
    const struct {
        const char* what;
        int value;
        int expected;
    } cases[] = {
        {"bcd2 0x59", bcd2(0x59), 59},
        {"bcd2 0x1A: nibble 0xA is not rejected", bcd2(0x1A), 20},
        {"bcd2 all ones", bcd2(0xFF), 165},
        {"bcd3 ignores the high nibble of its first byte", bcd3(0xF3, 0x65), 365},
        {"bcd3 all ones", bcd3(0x0F, 0xFF), 1665},
        {"bcd3_high ignores the low nibble of its second byte", bcd3_high(0x12, 0x3F), 123},
        {"bcd4 0x12 0x34", bcd4(0x12, 0x34), 1234},
        {"bcd4 all ones", bcd4(0xFF, 0xFF), 16665},
        {"bcd5 ignores the high nibble of its first byte", bcd5(0x91, 0x23, 0x45), 12345},
        {"hi4", hi4(0xA5), 10},
        {"lo4", lo4(0xA5), 5},
        {"be16", be16(0x80, 0x15), 0x8015},
        {"be24 is unsigned", be24(0xFF, 0x00, 0x01), 0xFF0001},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}

// A field's value by its table row: BCD digits at face value (in 16-bit members too), binary fields of
// every width, signed ones sign-extended.
TEST(SegdDecoding, FieldsDecodeByTheEncodingOfTheirRow) {
    const auto gh1 =
        read_record(get_gh1, block(32, {{1, 0xFF}, {2, 0xFF}, {3, 0x80}, {4, 0x15}, {29, 0x1A}}));
    const auto gh2 =
        read_record(get_gh2, block(32, {{1, 0xFF}, {2, 0x00}, {3, 0x01}, {13, 0x01}, {14, 0x02}}));
    const auto ghn = read_record(get_ghn, block(32, {{17, 0xFF}, {18, 0xFE}}));
    const auto csh = read_record(get_csh, block(32, {{13, 0x01}, {14, 0x23}, {27, 0x01}, {28, 0x2C}}));
    const auto gh3 = read_record(get_gh3, block(32, {{1, 0xFF},
                                                     {2, 0xFF},
                                                     {3, 0xFF},
                                                     {4, 0xFF},
                                                     {5, 0xFF},
                                                     {6, 0xFF},
                                                     {7, 0xFF},
                                                     {8, 0x9C},
                                                     {27, 0x01}}));
    const struct {
        const char* what;
        std::int64_t value;
        std::int64_t expected;
    } cases[] = {
        {"gh1 file number all ones", value_of(gh1, gh1_field::file_number), 16665},
        {"gh1 format code, a 16-bit BCD member", value_of(gh1, gh1_field::format_code), 8015},
        {"gh1 channel sets, nibble 0xA at face value", value_of(gh1, gh1_field::channel_sets_per_scan_type),
         20},
        {"gh2 expanded file number, 24 bits", value_of(gh2, gh2_field::expanded_file_number), 0xFF0001},
        {"gh2 trailer blocks, a 16-bit member", value_of(gh2, gh2_field::general_trailer_blocks), 0x0102},
        {"ghn phase angle, signed", value_of(ghn, ghn_field::phase_angle), -2},
        {"csh alias filter, a 16-bit BCD member", value_of(csh, csh_field::alias_filter_frequency), 123},
        {"csh extended channel set, binary", value_of(csh, csh_field::extended_channel_set_number), 300},
        {"gh3 time zero, 64 bits signed", value_of(gh3, gh3_field::time_zero), -100},
        {"gh3 header size, 32 bits", value_of(gh3, gh3_field::header_size), 0x0100},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}

}  // namespace
