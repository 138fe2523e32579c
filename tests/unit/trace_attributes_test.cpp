// The trace attributes decoded from header blocks in memory: the standard extension 1 and general header
// block 3, the layout test, the makers' blocks with their "not set" sentinels, and the time scales.
#include "segd/trace_attributes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "segd/channel_types.hpp"
#include "segd/utc_time.hpp"

namespace {

using byte_values = std::initializer_list<std::pair<int, std::uint8_t>>;

// Builds a header block from pairs of byte number and value. Numbers count from 1, so {3, 5} sets
// offset 2, and bytes not named stay zero. Nothing checks the number: it must lie between 1 and
// sizeof(Block).
template <typename Block>
Block block_of(byte_values values) {
    Block b{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&b);
    for (const auto& [number, value] : values) bytes[number - 1] = value;
    return b;
}

// ---- Time ----

TEST(utc_time, gps_instants_lose_the_leap_seconds_in_force_at_them) {
    // Both are microseconds: gps_us counts from the GPS epoch, 1980-01-06, and unix_us from
    // 1970-01-01.
    struct gps_case {
        std::int64_t gps_us;
        std::int64_t unix_us;
    };
    const gps_case cases[] = {
        {0, 315964800000000},  // the GPS epoch, before any leap second
        // SmartSolo E2 of the reference file: 2021-05-08 20:06:02.008 UTC, 18 s behind GPS.
        {0x0004A278CA430640, 1620504362008000},
        // 2017-01-01T00:00:00 UTC is GPS 1167264018: the 18th second counts from there. The leap second
        // before it reads as the second after midnight, which Unix time counts twice.
        {1167264018000000, 1483228800000000},
        {1167264017999999, 1483228800999999},
        // 1981-07-01T00:00:00 UTC, the first leap second: GPS 46828801.
        {46828801000000, 362793600000000},
        {46828800000000, 362793600000000},
    };
    for (const gps_case& c : cases) EXPECT_EQ(gps_to_unix_us(c.gps_us), c.unix_us) << c.gps_us;
    // The count steps on the exact microsecond. One microsecond before GPS second 1167264018 it is
    // still 17, which is why the Unix time in the table steps back from ...800999999 to
    // ...800000000 there.
    EXPECT_EQ(gps_leap_seconds(1167264017999999), 17);
    EXPECT_EQ(gps_leap_seconds(1167264018000000), 18);
}

// Checks both directions of the conversion: a day number beyond the length of its year carries
// into the next year, while the fields that come back are in range.
TEST(utc_time, calendar_fields_round_trip_and_run_past_their_ranges) {
    // 2024 is a leap year, so day 366 is 31 December and this is its last microsecond. Adding one
    // more would give 1735689600000000, the start of 2025.
    const calendar_time leap_day_end{2024, 366, 23, 59, 59, 999999};
    EXPECT_EQ(unix_us_of(leap_day_end), 1735689599999999);
    const calendar_time back = calendar_of(1735689599999999);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.day_of_year, 366);
    EXPECT_EQ(back.microsecond, 999999);
    // Day 400 of 2023 is day 35 of 2024; before 1970 the fields stay in range.
    EXPECT_EQ(calendar_of(unix_us_of({2023, 400, 0, 0, 0, 0})).day_of_year, 35);
    // One microsecond before 1970 must round down to the previous day. Division that truncates
    // toward zero would leave a microsecond of -1 in 1970 instead of 999999 in second 59 of 1969.
    const calendar_time before = calendar_of(-1);
    EXPECT_EQ(before.year, 1969);
    EXPECT_EQ(before.day_of_year, 365);
    EXPECT_EQ(before.second, 59);
    EXPECT_EQ(before.microsecond, 999999);
    // The epoch, 2000-02-29, 2100-01-01 and 1900-01-01: century years with and without a leap day,
    // on both sides of 1970.
    for (const std::int64_t us : {0LL, 951782400000000LL, 4102444800000000LL, -2208988800000000LL}) {
        const calendar_time t = calendar_of(us);
        EXPECT_EQ(unix_us_of(t), us);
    }
}

// ---- Extension 1 and general header block 3 ----

struct extension_case {
    const char* label;
    byte_values bytes;
    // Expected values; an empty optional means that the attribute must stay unset, which differs
    // from a value of 0.
    std::optional<double> line, point;
    // Set whenever the extended field is filled, even where the 24-bit form supplies the line, as
    // in the "both forms" case.
    std::optional<double> line_extended;
    std::optional<int> index, sensor_type;
    std::optional<sensor_component> component;
};

// Line and point are big-endian two's complement in bytes 1-3 and 4-6, so FF FF FE is -2. FF FF FF
// is the escape to the extended forms from bytes 11 and 16, three integer bytes and two of
// fraction: 00 00 01 40 00 is 1 + 0x4000/65536 = 1.25, and FF FF FF 80 00 is -0.5.
TEST(standard_extension_1, takes_the_24_bit_forms_unless_all_ones_then_the_extended_ones) {
    const extension_case cases[] = {
        {"24-bit", {{3, 5}, {6, 7}, {7, 2}, {21, 2}}, 5, 7, std::nullopt, 2, 2, sensor_component::vertical},
        {"negative 24-bit", {{1, 0xFF}, {2, 0xFF}, {3, 0xFE}, {6, 1}}, -2, 1, std::nullopt, 0, {}, {}},
        {"escaped, with a fraction of 1/4",
         {{1, 0xFF},
          {2, 0xFF},
          {3, 0xFF},
          {4, 0xFF},
          {5, 0xFF},
          {6, 0xFF},
          {13, 1},
          {14, 0x40},
          {18, 4},
          {21, 1}},
         1.25,
         4,
         1.25,
         0,
         1,
         sensor_component::pressure},
        {"both forms", {{3, 1}, {13, 1}, {21, 3}}, 1, 0, 1.0, 0, 3, sensor_component::inline_},
        {"negative extended",
         {{1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {11, 0xFF}, {12, 0xFF}, {13, 0xFF}, {14, 0x80}},
         -0.5,
         0,
         -0.5,
         0,
         {},
         {}},
        {"sensor type 5 has no component", {{21, 5}}, 0, 0, std::nullopt, 0, 5, {}},
        {"cross-line accelerometer", {{21, 8}}, 0, 0, std::nullopt, 0, 8, sensor_component::crossline},
    };
    for (const extension_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each case, so that a value left from the case before cannot hide an
        // attribute that was not set.
        trace_attributes a;
        decode_standard_extension_1(block_of<segd_trace_header_extension>(c.bytes), channel_type_seismic, a);
        EXPECT_EQ(a.receiver_line, c.line);
        EXPECT_EQ(a.receiver_point, c.point);
        EXPECT_EQ(a.receiver_line_extended, c.line_extended);
        EXPECT_EQ(a.receiver_index, c.index);
        EXPECT_EQ(a.sensor_type, c.sensor_type);
        EXPECT_EQ(a.component, c.component);
    }
}

// A record of the given manufacturer and revision, with `extended` bytes of extended header.
struct record_fixture {
    segd_general_header_1 gh1{};
    segd_general_header_2 gh2{};
    segd_general_header_n gh3{};
    // Both start as zeros. The external header has 1024 bytes unless a test changes it.
    std::vector<std::uint8_t> extended, external;

    record_fixture(std::uint8_t maker, std::uint8_t major, std::uint8_t minor, std::size_t extended_bytes = 0)
        : extended(extended_bytes), external(1024) {
        gh1.manufacturer_code = maker;
        const int blocks = static_cast<int>(extended_bytes / 32);
        // The length is a count of 32-byte blocks in binary-coded decimal: 1024 bytes are 32
        // blocks, stored as 0x32 and not 0x20. Two digits hold up to 99 blocks, and a size that is
        // no multiple of 32 is rounded down.
        gh1.extended_header_length = static_cast<std::uint8_t>(blocks / 10 * 16 + blocks % 10);
        gh2.revision_number[0] = major;
        gh2.revision_number[1] = minor;
    }
    // Reads the headers as they stand at the call, so a test can change a field and decode again;
    // results decoded earlier do not follow the change. Without block 2 the revision number is not
    // available. The record time passed in is the start of day 1 of 2020, which the trace tests
    // expect as their fallback start time.
    record_attributes decode(bool with_gh2 = true) const {
        const segd_general_header_2* block_2 = with_gh2 ? &gh2 : nullptr;
        return decode_record_attributes({&gh1,
                                         block_2,
                                         &gh3,
                                         extended,
                                         external,
                                         {1, 2020, 1, 0, 0, 0, 1000},
                                         &identify_recorder(evidence_of(gh1, block_2))});
    }
};

TEST(record_attributes, a_maker_s_layout_only_where_its_test_passes) {
    struct layout_case {
        std::uint8_t maker, major, minor;
        std::size_t extended;
        bool with_gh2;
        recorder_layout layout;
    };
    // The rows that expect the standard layout differ from a passing row in one respect: the
    // maker, the revision, the extended header length or the presence of block 2.
    const layout_case cases[] = {
        {0x20, 1, 6, 96, true, recorder_layout::fairfield_rg16},
        {0x20, 2, 1, 96, true, recorder_layout::standard},  // a standard revision of the same maker
        {0x61, 2, 1, 1024, true, recorder_layout::smartsolo},
        {0x61, 3, 0, 1024, true, recorder_layout::standard},
        {0x13, 1, 0, 1024, true, recorder_layout::sercel_428},
        {0x13, 1, 0, 1056, true, recorder_layout::sercel_428},  // the layout's 1024 bytes and more
        {0x13, 2, 1, 1024, true, recorder_layout::standard},    // the maker's node files: other contents
        {0x13, 1, 0, 96, true, recorder_layout::standard},
        {0x13, 1, 0, 1024, false, recorder_layout::standard},
        {0x61, 2, 1, 1024, false, recorder_layout::standard},
        {0x00, 1, 6, 96, true, recorder_layout::standard},
    };
    for (const layout_case& c : cases) {
        const record_fixture r(c.maker, c.major, c.minor, c.extended);
        // std::hex stays in force for the rest of the message, so the extended length prints in
        // hexadecimal too: 1024 shows as 400. The casts to int keep the bytes from printing as
        // characters.
        EXPECT_EQ(r.decode(c.with_gh2).layout, c.layout)
            << std::hex << int(c.maker) << " " << int(c.major) << "." << int(c.minor) << " " << c.extended;
    }
}

// The two layouts of one maker told by their block counts read samples in two's complement and the
// descale multiplier with byte 7 high-order; the SN358 one has its extension in place of blocks 2 and 3.
TEST(recorder_profiles, the_block_counts_of_a_maker_s_layout_set_how_its_samples_are_read) {
    struct counts_case {
        // Raw header bytes, copied unconverted into general header block 1 below.
        std::uint8_t maker, gh_day, scan_types, channel_sets, skew, extended, external;
        bool twos_complement, sn358;
    };
    const counts_case cases[] = {
        {0x13, 0x20, 0x02, 0x12, 0x08, 0x00, 0x08, true, true},
        {0x13, 0x90, 0x01, 0x44, 0x76, 0x99, 0x11, true, false},
        {0x13, 0x20, 0x02, 0x12, 0x08, 0x00, 0x07, false, false},  // one count off
        {0x20, 0x20, 0x02, 0x12, 0x08, 0x00, 0x08, false, false},  // another maker
    };
    for (const counts_case& c : cases) {
        segd_general_header_1 gh1{};
        gh1.manufacturer_code = c.maker;
        gh1.gh_day = c.gh_day;
        gh1.scan_types_per_record = c.scan_types;
        gh1.channel_sets_per_scan_type = c.channel_sets;
        gh1.sample_skew_blocks = c.skew;
        gh1.extended_header_length = c.extended;
        gh1.external_header_length = c.external;
        // Block 2 is passed as null, so the profile has to be told from block 1 alone.
        const recorder_profile& p = identify_recorder(evidence_of(gh1, nullptr));
        SCOPED_TRACE(testing::Message() << std::hex << int(c.gh_day) << " " << int(c.external));
        EXPECT_EQ(p.twos_complement, c.twos_complement);
        EXPECT_EQ(p.sn358_extension, c.sn358);
        // Index of the high-order byte in the two-byte multiplier: 0 is byte 7 of the descriptor,
        // 1 is byte 8.
        EXPECT_EQ(p.descale.high, c.twos_complement ? 0 : 1);
        EXPECT_EQ(p.layout, recorder_layout::standard);
        EXPECT_STREQ(layout_name(p.layout), "standard");
    }
}

TEST(record_attributes, general_header_block_3_gives_the_source_when_it_is_block_3_and_set) {
    record_fixture r(0x61, 2, 1, 1024);
    // The line has its integer in bytes 4-6 and its fraction in bytes 7-8: 12 + 0x8000/65536 =
    // 12.5. The point follows in the same form from byte 9, the index is byte 14, and byte 19 is
    // the block number that must be 3.
    r.gh3 = block_of<segd_general_header_n>({{6, 0x0C}, {7, 0x80}, {11, 0x07}, {14, 3}, {19, 3}});
    record_attributes a = r.decode();
    EXPECT_EQ(a.source_line, 12.5);
    EXPECT_EQ(a.source_point, 7.0);
    EXPECT_EQ(a.source_index, 3);
    r.gh3.block_number = 4;  // a block of another source set
    EXPECT_FALSE(r.decode().source_point);
    r.gh3 = block_of<segd_general_header_n>({{14, 3}, {19, 3}});  // line and point 0: not set
    a = r.decode();
    // Tests presence and not value: an optional holding 0.0 would count as true and fail here. The
    // index byte is still 3, but it is dropped along with the unset line and point.
    EXPECT_FALSE(a.source_line || a.source_point || a.source_index);
}

// ---- The makers' trace blocks ----

struct trace_fixture {
    segd_dem_trace_header header{};
    segd_channel_set_header descriptor{};
    std::vector<segd_trace_header_extension> extensions;

    // Channel set 2, trace 7. Both numbers are binary-coded decimal.
    explicit trace_fixture(std::size_t count) : extensions(count) {
        header.channel_set = 0x02;
        header.trace_number[1] = 0x07;
    }
    // Writes a run of bytes into an extension; extension and byte both count from 1. The run must
    // end within the 32 bytes, as nothing checks it.
    void put(std::size_t extension, int byte, std::initializer_list<std::uint8_t> values) {
        std::memcpy(extensions[extension - 1].bytes + byte - 1, values.begin(), values.size());
    }
    trace_attributes decode(const record_attributes& record) const {
        // Decoded anew at each call, so changes to the descriptor after construction take effect.
        // The set is passed by pointer and lives until the call returns.
        const channel_set_attributes set = decode_channel_set_attributes(descriptor);
        // The 30 is added to the trace number in the header: trace 7 of the set becomes trace 37
        // of the record.
        return decode_trace_attributes(record, {&header, &descriptor, extensions, 30, &set});
    }
};

TEST(trace_attributes, smartsolo_sentinels_are_not_set_and_geographic_positions_stand_in) {
    // The fixture is gone after this statement, so the decoded record must hold nothing that
    // points into its headers.
    const record_attributes record = record_fixture(0x61, 2, 1, 1024).decode();
    trace_fixture t(7);
    t.put(1, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    t.put(3, 1, {0xFF, 0x67, 0x69, 0xE4, 0xFF, 0x67, 0x69, 0xE4, 0xFF, 0x67, 0x69, 0xE4});  // -9999900 cm
    t.put(4, 1, {0x00, 0x00, 0x00, 0x22, 0x12, 0xD2, 0xFF, 0xFF, 0xFF, 0x96, 0xEB, 0x38});
    t.put(6, 2, {0x1B, 0x00, 0x51, 0xF3, 0x01});
    t.descriptor.descale_multiplier[1] = 0x8C;  // -3: 18 dB
    trace_attributes a = t.decode(record);
    EXPECT_EQ(a.time_from, time_source::record_header);  // E2 is 0: not set
    EXPECT_EQ(a.start_time_us, 1577836800000000);
    EXPECT_EQ(a.coordinates, coordinate_kind::geographic);
    EXPECT_NEAR(*a.receiver_y, 34.073517, 1e-6);
    // The integer part is -106 and the fraction 0xEB38/65536 = 0.918823. The fraction extends the
    // magnitude, giving -106.918823; adding it to the signed integer would give -105.081177.
    EXPECT_NEAR(*a.receiver_x, -106.918823, 1e-6);
    EXPECT_EQ(a.position_decimals, 4);
    EXPECT_FALSE(a.receiver_elevation);
    EXPECT_EQ(a.unit_serial, 453005811u);
    EXPECT_EQ(a.unit_channel, 1);
    EXPECT_EQ(a.gain_db, 18);
    EXPECT_EQ(a.record_trace_number, 37);
    EXPECT_EQ(a.channel_set, 2);

    t.put(2, 1, {0x00, 0x04, 0xBE, 0xA1, 0xFB, 0x10, 0x3C, 0x80});
    t.put(3, 1, {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x05});
    a = t.decode(record);
    EXPECT_EQ(a.time_from, time_source::clock);
    EXPECT_EQ(a.start_time_us, 1651467600000000);  // 2022-05-02 05:00:00 UTC
    // Extension 4 still holds the geographic position, but a projected one that is set takes
    // precedence. Its values are signed centimetres: 0x100 is 2.56 m and 0xFFFFFF00 is -2.56 m.
    EXPECT_EQ(a.coordinates, coordinate_kind::projected);
    EXPECT_EQ(a.receiver_x, 2.56);
    EXPECT_EQ(a.receiver_y, -2.56);
    EXPECT_EQ(a.receiver_elevation, 0.05);

    // The same clock bytes as above, so that the missing seventh extension is what keeps them from
    // being read.
    trace_fixture six(6);  // not the layout's count: the standard attributes only
    six.put(2, 1, {0x00, 0x04, 0xBE, 0xA1, 0xFB, 0x10, 0x3C, 0x80});
    EXPECT_EQ(six.decode(record).time_from, time_source::record_header);
    EXPECT_FALSE(six.decode(record).unit_serial);
}

TEST(trace_attributes, fairfield_depth_counts_only_from_a_subsea_position_source) {
    record_fixture r(0x20, 1, 6, 96);
    r.extended[7] = 0x2A;  // EH 5-8: unit serial 42
    r.extended[47] = 1;    // continuous recording: extension 2 holds no source
    const record_attributes record = r.decode();
    trace_fixture t(10);
    t.put(2, 1, {0, 0, 0, 9, 0, 0, 0, 3});
    t.put(3, 1, {0x00, 0x05, 0x8C, 0xDD, 0x11, 0xF2, 0xA9, 0x10});
    // Easting and northing are in tenths: 0x0031F9BD = 3275197 gives 327519.7. The depth 0x3700 =
    // 14080 gives 1408.0, and the last byte, byte 30, is the position source.
    t.put(5, 18, {0x00, 0x31, 0xF9, 0xBD, 0x02, 0x3F, 0xDC, 0x07, 0x00, 0x00, 0x37, 0x00, 2});
    t.descriptor.streamer_cable_number = 3;
    trace_attributes a = t.decode(record);
    // The clock value is used as it stands, with no leap seconds taken off, unlike the GPS counts
    // of the SmartSolo and Sercel layouts.
    EXPECT_EQ(a.start_time_us, 1562256000330000);
    EXPECT_EQ(a.receiver_x, 327519.7);
    EXPECT_EQ(a.receiver_y, 3773952.7);
    EXPECT_FALSE(a.receiver_depth);  // position source 2: no navigation sensor
    EXPECT_FALSE(a.source_line || a.source_point);
    EXPECT_EQ(a.unit_serial, 42u);
    EXPECT_EQ(a.unit_channel, 3);
    t.put(5, 30, {3});
    a = t.decode(record);
    EXPECT_EQ(a.receiver_depth, 1408.0);
    // The elevation is the depth with its sign turned, so it appears only once the depth is
    // accepted.
    EXPECT_EQ(a.receiver_elevation, -1408.0);

    r.extended[47] = 0;  // shot records: extension 2 names the source
    // The record has to be decoded again, since the earlier result was made while the flag was
    // still 1.
    a = t.decode(r.decode());
    EXPECT_EQ(a.source_line, 9.0);
    EXPECT_EQ(a.source_point, 3.0);
}

TEST(trace_attributes, sercel_time_is_the_time_break_plus_the_set_start_and_points_are_unsigned) {
    record_fixture r(0x13, 1, 0, 1024);
    const std::uint8_t gps[] = {0x00, 0x04, 0xBE, 0xA1, 0xFB, 0x10, 0x3C, 0x80};
    std::memcpy(&r.extended[876], gps, sizeof gps);
    const record_attributes record = r.decode();
    trace_fixture t(7);
    t.put(1, 1, {0x80, 0x00, 0x01, 0x00, 0x13, 0x95});
    t.put(2, 17, {0x42, 0xF6, 0xCC, 0xCD});  // elevation 123.4, with no easting or northing
    t.put(6, 2, {0x2F, 0x1A, 0x3C, 0x01});
    t.put(7, 5, {2});
    t.descriptor.start_time = 5;  // 10 ms
    const trace_attributes a = t.decode(record);
    // The GPS time break becomes 1651467600000000 in Unix time after 18 leap seconds, and the set
    // start of 5 units of 2 ms adds 10000 microseconds.
    EXPECT_EQ(a.start_time_us, 1651467600010000);
    EXPECT_EQ(a.receiver_line, 8388609.0);
    EXPECT_EQ(a.receiver_point, 5013.0);
    EXPECT_FALSE(a.receiver_x);
    // Compared as float because the header stores a 32-bit value, and 123.4 widened from float
    // differs from the double 123.4.
    EXPECT_FLOAT_EQ(static_cast<float>(*a.receiver_elevation), 123.4f);
    EXPECT_EQ(a.unit_serial, 3086908u);
    EXPECT_EQ(a.gain_db, 12);
}

TEST(trace_attributes, hostile_clock_fields_and_short_headers_leave_attributes_unset) {
    record_fixture r(0x13, 1, 0, 1024);
    std::memset(&r.extended[876], 0xFF, 8);  // beyond any plausible time
    trace_fixture t(7);
    t.put(2, 1, {0x7F, 0xF8, 0, 0, 0, 0, 0, 1, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0});  // NaN and infinity
    const trace_attributes a = t.decode(r.decode());
    // An implausible clock value falls back to the record header's time instead of giving a wrong
    // date.
    EXPECT_EQ(a.time_from, time_source::record_header);
    EXPECT_FALSE(a.receiver_x || a.receiver_y);

    record_fixture smartsolo(0x61, 2, 1, 0);
    smartsolo.external.clear();  // no external header at all: the source reads as not set
    EXPECT_FALSE(smartsolo.decode().source_x);
    trace_fixture no_descriptor(7);
    no_descriptor.put(2, 1, {0x00, 0x04, 0xBE, 0xA1, 0xFB, 0x10, 0x3C, 0x80});
    // Decoding must also cope with a null descriptor; the channel set attributes are left at their
    // default. The extension holds a clock value that the SmartSolo test reads as 2022, yet the
    // time here must come from the record header.
    const trace_attributes b = decode_trace_attributes(
        smartsolo.decode(), {&no_descriptor.header, nullptr, no_descriptor.extensions, 0});
    EXPECT_EQ(b.time_from, time_source::record_header);
}

}  // namespace
