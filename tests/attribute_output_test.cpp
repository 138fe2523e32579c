// End to end: records written in the makers' layouts by the SEG-D writer, converted in both input modes to
// SEG-Y (with trace header extension 1) and to trace records with attributes=1, every attribute where the
// default map or a user's map puts it; map files refused line by line; the header dump's failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/segy.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

// Runs the converter on records built in memory and checks the bytes, messages and exit status
// that come back. Shots go to run_on as a stream, a tape or both, or straight to run_varnock, and
// the output is read at fixed offsets: SEG-Y traces start here, after 3200 bytes of text and 400
// of binary header, trace records at 0. Offsets in the code count from 0 but byte numbers in maps
// and SEG-Y from 1, so byte 189 is offset 188. The map and dump tests pass scratch files by path.
constexpr std::size_t file_headers = 3600;
// Microseconds between the GPS epoch and 1970, less the 18 leap seconds in force since 2017.
constexpr std::int64_t gps_to_unix_2017_on = 315964800000000 - 18000000;
// 2022-05-02T05:00:00 UTC on the GPS scale.
constexpr std::uint64_t time_break_gps_us = 1651467600000000 - gps_to_unix_2017_on;

// A Sercel 408UL/428XL record: an auxiliary trace, then two channel sets of two seismic traces.
struct sercel_record {
    // Five traces in record order: index 0 is the auxiliary one, 1 and 2 belong to the first
    // seismic set, 3 and 4 to the second. The expectations below rely on these indexes.
    shot s = simple_shot(
        {.channel_sets = 2, .traces_per_set = 2, .samples = 40, .aux_traces = 1, .file_number = 7});
    // One entry per trace of the shot, at the same index. Changing an entry later does not reach
    // the shot until write_layout is called again.
    std::vector<trace_attributes_written> traces;
    record_attributes_written record{.source_line = 11,
                                     .source_point = 2002.5,
                                     .source_index = 1,
                                     .source_x = 512000.25,
                                     .source_y = 4123456.75,
                                     .source_elevation = 99.5,
                                     .time_break_gps_us = time_break_gps_us};

    sercel_record() {
        // Set 0 is the auxiliary one, so index 2 is the second seismic set. The start time counts
        // in steps of 2 ms, hence 4 for 8 ms.
        s.scan_types[0].channel_sets[2].start_time = 4;  // the second seismic set starts 8 ms later
        for (std::size_t k = 0; k < s.traces.size(); ++k) {
            const auto n = static_cast<std::int32_t>(k);
            // Point, position, serial and channel change from one trace to the next, so an
            // attribute taken from a neighbouring trace fails its comparison. The gain alternates
            // between codes 1 and 2, so both conversions are met.
            traces.push_back({.receiver_line = 1201,
                              .receiver_point = 5013 + n,
                              .receiver_index = 1,
                              .sensor_type = static_cast<std::uint8_t>(k == 0 ? 0 : 2),
                              .x = 512345.67 + n,
                              .y = 4123456.78 - n,
                              .z = 123.25f + static_cast<float>(n),
                              .unit_serial = 3086908 + static_cast<std::uint32_t>(k),
                              .unit_channel = static_cast<std::uint8_t>(1 + k % 3),
                              .gain = static_cast<std::uint8_t>(k % 2 == 0 ? 1 : 2)});
        }
        // Comes last because it needs the finished attributes, one for each trace.
        write_layout(s, maker_layout::sercel_428, record, traces);
    }
};

std::int32_t be_signed(const bytes& d, std::size_t at, int width) {
    // The narrowing to 16 bits restores the sign: 0xFF9C reads as -100, where the unsigned value
    // would be 65436. Only width 2 gets this treatment; the other width used here is 4.
    const std::uint32_t u = big_endian(d, at, width);
    return width == 2 ? static_cast<std::int16_t>(u) : static_cast<std::int32_t>(u);
}

double be_double(const bytes& d, std::size_t at) {
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    // Copying the bits keeps the double exact, so the tests can compare with EXPECT_EQ.
    const std::uint64_t bits = std::uint64_t{big_endian(d, at, 4)} << 32 | big_endian(d, at + 4, 4);
    return std::bit_cast<double>(bits);
}

TEST(written_layouts, a_sercel_record_round_trips_every_attribute_in_both_input_modes) {
    const sercel_record r;
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        SCOPED_TRACE(kind == input_kind::stream ? "stream" : "tape");
        const run_result run = run_on(kind, {"segy=1", "segy_ext=1", "aux=1"}, r.s);
        // A failed run may leave too little output for the fixed offsets below, so the test stops
        // here instead of reading past the end.
        ASSERT_EQ(run.status, 0) << run.err;
        const bytes& d = run.out;
        EXPECT_EQ(big_endian(d, 3506, 4), 1u);  // bytes 3507-3510: one extension per trace
        EXPECT_EQ(big_endian(d, 3510, 2), 4u);  // time basis UTC
        EXPECT_EQ(big_endian(d, 3212, 2), 4u);  // seismic traces per ensemble
        EXPECT_EQ(big_endian(d, 3214, 2), 1u);  // and auxiliary ones, written with aux=1
        EXPECT_EQ(big_endian(d, 3254, 2), 1u);  // metres
        std::size_t at = file_headers;
        for (std::size_t k = 0; k < r.traces.size(); ++k) {
            SCOPED_TRACE("trace " + std::to_string(k));
            const trace_attributes_written& t = r.traces[k];
            // The extension is a second 240-byte header right behind the standard one; the samples
            // follow it.
            const std::size_t ext = at + 240;
            // Time: the time break on the UTC scale plus the channel set's start.
            const int delay_ms = k >= 3 ? 8 : 0;
            // Day 122 is 31 + 28 + 31 + 30 + 2, the second of May. These fields are the same for
            // the later channel set, because its 8 ms do not reach the next second.
            EXPECT_EQ(be_signed(d, at + 156, 2), 2022);
            EXPECT_EQ(be_signed(d, at + 158, 2), 122);
            EXPECT_EQ(be_signed(d, at + 160, 2), 5);
            EXPECT_EQ(be_signed(d, at + 164, 2), 0);
            EXPECT_EQ(be_signed(d, at + 166, 2), 4);
            // The fraction of the second is in nanoseconds: 8 ms gives 8000000 for traces 3 and 4,
            // and the others give 0.
            EXPECT_EQ(be_signed(d, ext + 140, 4), delay_ms * 1000000);
            // Receiver: line and point, position with the scalar -100, elevation likewise.
            EXPECT_EQ(be_signed(d, at + 188, 4), 1201);
            EXPECT_EQ(be_signed(d, at + 192, 4), t.receiver_point);
            EXPECT_EQ(be_signed(d, at + 70, 2), -100);
            // Rounded, not truncated: 512345.67 has no exact binary form, so the product may land
            // just beside 51234567.
            EXPECT_EQ(be_signed(d, at + 80, 4), static_cast<std::int32_t>(std::lround(t.x * 100)));
            EXPECT_EQ(be_signed(d, at + 84, 4), static_cast<std::int32_t>(std::lround(t.y * 100)));
            EXPECT_EQ(be_signed(d, at + 88, 2), 1);
            EXPECT_EQ(be_signed(d, at + 68, 2), -100);
            EXPECT_EQ(be_signed(d, at + 40, 4), static_cast<std::int32_t>(std::lround(t.z * 100)));
            // The extension holds coordinates as doubles without a scalar, so they must come back
            // bit for bit.
            EXPECT_EQ(be_double(d, ext + 112), t.x);
            EXPECT_EQ(be_double(d, ext + 120), t.y);
            // Going through float changes nothing here, as 123.25 plus a small whole number is
            // exact in it.
            EXPECT_EQ(be_double(d, ext + 32), static_cast<double>(static_cast<float>(t.z)));
            // Sensor and unit: the vertical geophones are 12, the auxiliary trace keeps its own code.
            EXPECT_EQ(be_signed(d, at + 28, 2), k == 0 ? 4 : 12);
            EXPECT_EQ(be_signed(d, ext + 152, 4), static_cast<std::int32_t>(t.unit_serial));
            // Gain code 1 is 0 dB and code 2 is 12 dB, so traces 0, 2 and 4 give 0 and traces 1
            // and 3 give 12.
            EXPECT_EQ(be_signed(d, at + 120, 2), t.gain == 1 ? 0 : 12);
            // Source: point 2002.5 as 20025 with the scalar -10, line not placed, position and elevation.
            EXPECT_EQ(be_signed(d, at + 16, 4), 2003);
            EXPECT_EQ(be_signed(d, at + 196, 4), 20025);
            EXPECT_EQ(be_signed(d, at + 200, 2), -10);
            // Source and receiver share the coordinate scalar at bytes 71-72, so 512000.25 becomes
            // 51200025 under -100.
            EXPECT_EQ(be_signed(d, at + 72, 4), 51200025);
            EXPECT_EQ(be_signed(d, at + 76, 4), 412345675);
            // The elevation scalar is shared too: 99.5 alone would do with -10, but the receivers'
            // quarter metres need -100, which makes it 9950.
            EXPECT_EQ(be_signed(d, at + 44, 4), 9950);
            EXPECT_EQ(be_double(d, ext + 96), 512000.25);
            // Numbering: ensemble 7 (the field record), the trace's number in the record.
            EXPECT_EQ(be_signed(d, at + 20, 4), 7);
            EXPECT_EQ(be_signed(d, at + 24, 4), static_cast<std::int32_t>(k + 1));
            EXPECT_EQ(std::string(d.begin() + static_cast<std::ptrdiff_t>(ext + 232),
                                  d.begin() + static_cast<std::ptrdiff_t>(ext + 240)),
                      "SEG00001");
            // Steps over both headers and the 4-byte samples, whose count the trace header gives:
            // 40 samples make 480 + 160 = 640 bytes. A wrong count would put all later checks at
            // the wrong place.
            at += 480 + 4 * big_endian(d, at + 114, 2);
        }
        // The last step has to end exactly at the end of the output, so neither a missing trace
        // nor stray bytes go unnoticed.
        EXPECT_EQ(at, d.size());

        // Trace records with attributes=1 carry the same fields, in native order; without it, none.
        const run_result records = run_on(kind, {"attributes=1", "aux=1"}, r.s);
        const run_result plain = run_on(kind, {"aux=1"}, r.s);
        ASSERT_EQ(records.status, 0) << records.err;
        EXPECT_TRUE(same_records(plain.out, expected_output(std::vector{r.s}, {.aux = true})));
        std::int32_t line = 0;
        std::int16_t units = 0;
        // No file headers come first, so the fields of the first record sit at the same offsets as
        // in a SEG-Y trace header. memcpy reads them in the machine's own byte order without
        // needing alignment.
        std::memcpy(&line, &records.out[188], 4);
        std::memcpy(&units, &records.out[88], 2);
        EXPECT_EQ(line, 1201);
        EXPECT_EQ(units, 1);
        // Asking for attributes must not add or change a message.
        EXPECT_EQ(records.err, plain.err);
    }
}

TEST(written_layouts, fairfield_and_smartsolo_records_place_their_own_units) {
    shot fairfield = simple_shot({.channel_sets = 3, .traces_per_set = 1, .samples = 20});
    write_layout(fairfield, maker_layout::fairfield_rg16, {.unit_serial = 4892},
                 std::vector<trace_attributes_written>(3, {.receiver_line = 1,
                                                           .receiver_point = 1111,
                                                           .receiver_index = 1,
                                                           .sensor_type = 3,
                                                           .clock_us = 1562256000330000,
                                                           .x = 327519.7,
                                                           .y = 3773952.7,
                                                           .z = 1408,
                                                           .position_source = 3}));
    shot smartsolo = simple_shot({.traces_per_set = 2, .samples = 20});
    write_layout(smartsolo, maker_layout::smartsolo, {},
                 std::vector<trace_attributes_written>(2, {.receiver_line = 1,
                                                           .receiver_point = 4,
                                                           .receiver_index = 2,
                                                           .clock_us = 0x0004A278CA430640,
                                                           .latitude = 19.420837,
                                                           .longitude = -155.291183,
                                                           .unit_serial = 453005513,
                                                           .unit_channel = 1}));
    // The byte counts from 1, as in the SEG-Y tables; the check below subtracts 1.
    struct placed {
        int byte, width;
        std::int32_t value;
    };
    // This clock counts microseconds from 1970: 1562256000.33 s is 2019, day 185, 16:00. One
    // decimal is enough for the position, so the scalars are -10 and 327519.7 becomes 3275197. The
    // z of 1408 is a depth: it appears negative as the elevation at byte 41 and positive as the
    // water depth at byte 65.
    const std::vector<placed> fairfield_fields = {
        {157, 2, 2019},    {159, 2, 185}, {161, 2, 16},    {29, 2, 14},    {71, 2, -10},  {81, 4, 3275197},
        {85, 4, 37739527}, {69, 2, -10},  {41, 4, -14080}, {65, 4, 14080}, {193, 4, 1111}};
    // Degrees as seconds of arc to 0.01 (about 0.3 m): 19 + 27580/65536 degrees north, 155 + 19083/65536
    // west.
    const std::vector<placed> smartsolo_fields = {{165, 2, 2},   {163, 2, 6},      {89, 2, 2},
                                                  {71, 2, -100}, {85, 4, 6991501}, {81, 4, -55904826},
                                                  {193, 4, 4},   {29, 2, 1}};
    for (const auto& [s, fields] :
         {std::pair{&fairfield, &fairfield_fields}, std::pair{&smartsolo, &smartsolo_fields}}) {
        for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
            const run_result run = run_on(kind, {"segy=1"}, *s);
            ASSERT_EQ(run.status, 0) << run.err;
            for (const placed& f : *fields)
                EXPECT_EQ(be_signed(run.out, file_headers + f.byte - 1, f.width), f.value)
                    << "byte " << f.byte;
        }
    }
}

// The textual header as ASCII.
std::string textual_header(const bytes& segy) {
    std::string text;
    // The second bound keeps a short output from being read past its end; the result is then
    // shorter than 3200 characters.
    for (std::size_t k = 0; k < 3200 && k < segy.size(); ++k) {
        char ascii = '?';
        // Inverts to_ebcdic by trying each printable character. A byte that none of them gives
        // stays '?', which is also how a real question mark reads.
        for (int c = 0x20; c < 0x7F; ++c)
            if (to_ebcdic(static_cast<char>(c)) == segy[k] && c != '?') ascii = static_cast<char>(c);
        text += ascii;
    }
    return text;
}

TEST(written_layouts, the_textual_header_describes_the_first_record_from_all_its_traces) {
    // The points up to 5017 and the end time 8 ms after the start come from the last traces, so a
    // header drawn up from the first trace alone would fail.
    const sercel_record r;
    const run_result run = run_on(input_kind::tape, {"segy=1", "aux=1"}, r.s);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = textual_header(run.out);
    for (const char* wanted :
         {"RECORDER SERCEL 408UL/428XL   UNIT SERIAL 3086908   COORDINATES METRES",
          "CHANNEL SETS 3   TRACES: SEISMIC 4 AUXILIARY 1",
          "ITS 5 TRACES WRITTEN, THEIR FIRST SAMPLES IN UTC:",
          "STARTS 2022 DAY 122 05:00:00.000000 TO 2022 DAY 122 05:00:00.008000", "RECEIVER LINES 1201 ",
          "RECEIVER POINTS 5013 TO 5017", "ATTRIBUTE MAP: DEFAULT", "TRACE HEADER EXTENSION 1: NONE",
          "189-192 RECEIVER_LINE"}) {
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " in\n" << text;
    }
}

TEST(segy_ensembles, grow_where_field_record_numbers_are_0_or_repeat) {
    const std::uint32_t numbers[] = {5, 5, 0, 3, 9};
    // A record number is used when it is above the last ensemble, otherwise the last ensemble plus
    // 1 is taken: the second 5 gives 6, 0 gives 7, 3 gives 8 because it lies below 7, and 9 is
    // used as it is.
    const std::int32_t ensembles[] = {5, 6, 7, 8, 9};
    std::vector<shot> shots;
    for (const std::uint32_t n : numbers)
        shots.push_back(simple_shot({.traces_per_set = 2, .samples = 10, .file_number = n}));
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "segy=1"}, stream_of(shots));
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t at = file_headers;
    for (std::size_t k = 0; k < 2 * std::size(numbers); ++k) {
        // Bytes 9-12 keep the number from the record, even 0 or a repeated one; only the ensemble
        // in bytes 21-24 is made to grow. With two traces per shot, trace k belongs to shot k / 2.
        EXPECT_EQ(be_signed(run.out, at + 8, 4), static_cast<std::int32_t>(numbers[k / 2]));
        EXPECT_EQ(be_signed(run.out, at + 20, 4), ensembles[k / 2]) << "trace " << k;
        EXPECT_EQ(be_signed(run.out, at + 24, 4), static_cast<std::int32_t>(k % 2 + 1));
        at += 240 + 4 * big_endian(run.out, at + 114, 2);
    }
}

// ---- map= ----

TEST(attribute_maps, a_map_moves_and_adds_fields_in_segy_and_in_records) {
    const sercel_record r;
    // Besides the three fields, the text has a comment line, an empty line, a comment behind a
    // field and uneven spacing, all of which the parser has to accept. Only receiver_x has a
    // scale.
    const std::string text =
        "# receiver line where the processing system reads it\n"
        "receiver_line 181 i32\n"
        "\n"
        "unit_serial   233 u32   # the unit\n"
        "receiver_x 205 f32 0.001\n";
    const std::string path = scratch_file("moved.map", bytes(text.begin(), text.end()));
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        const run_result segy = run_on(kind, {"segy=1", "map=" + path}, r.s);
        ASSERT_EQ(segy.status, 0) << segy.err;
        // Without aux=1 the auxiliary trace is left out, so the first trace written is index 1 of
        // the record: point 5014, serial 3086909, x 512346.67.
        const std::size_t at = file_headers;
        EXPECT_EQ(be_signed(segy.out, at + 180, 4), 1201);
        EXPECT_EQ(be_signed(segy.out, at + 188, 4), 0);     // moved away from 189
        EXPECT_EQ(be_signed(segy.out, at + 192, 4), 5014);  // the point stays (the first seismic trace)
        EXPECT_EQ(big_endian(segy.out, at + 232, 4), 3086909u);
        // The scale multiplies: 512346.67 times 0.001. A 32-bit float cannot hold the product
        // exactly, hence the comparison with a tolerance.
        EXPECT_FLOAT_EQ(std::bit_cast<float>(big_endian(segy.out, at + 204, 4)), 512.34667f);

        const run_result records = run_on(kind, {"attributes=1", "map=" + path}, r.s);
        ASSERT_EQ(records.status, 0) << records.err;
        std::int32_t line = 0;
        std::uint32_t serial = 0;
        // The map's byte numbers apply to trace records as well: byte 181 is offset 180 of the
        // first record, here in native byte order.
        std::memcpy(&line, &records.out[180], 4);
        std::memcpy(&serial, &records.out[232], 4);
        EXPECT_EQ(line, 1201);
        EXPECT_EQ(serial, 3086909u);
    }
}

TEST(attribute_maps, refuses_each_kind_of_bad_line_before_reading_any_input) {
    using namespace std::string_literals;
    struct bad_map {
        // A std::string carries its length, so a map may contain NUL bytes. The cases with one use
        // the s suffix; a plain literal would end at the NUL.
        std::string text;
        std::string complaint;
    };
    // Complaints are matched as parts of the message, so a long one may be given by its beginning.
    // Ranges are inclusive: an i32 at byte 239 would need bytes 239-242, and one at 11 covers
    // 11-14 and so meets the field in 9-12. Control bytes have to come back escaped, as \x1B or
    // \x00.
    const bad_map cases[] = {
        {"receiver_line 181 i32\nreceiver_lane 185 i32\n",
         "line 2: unknown attribute 'receiver_lane' (did you mean receiver_line?)"},
        {"receiver_lin\x1b[31m 181 i32\n",
         "line 1: unknown attribute 'receiver_lin\\x1B[31m' (attributes: start_year start_day"},
        {"receiver_line 181 int\n", "line 1: unknown type 'int'"},
        {"\nreceiver_line 239 i32\n", "line 2: a i32 field at byte '239' is not within bytes 1-240"},
        {"receiver_line 0 i16\n", "line 1: a i16 field at byte '0' is not within bytes 1-240"},
        {"receiver_line x181 i32\n", "line 1: a i32 field at byte 'x181' is not within bytes 1-240"},
        // Past the top of the range, where first + width would overflow.
        {"receiver_line 9223372036854775805 i32\n",
         "line 1: a i32 field at byte '9223372036854775805' is not within bytes 1-240"},
        {"receiver_line 18\0junk i32\n"s,
         "line 1: a i32 field at byte '18\\x00junk' is not within bytes 1-240"},
        {"receiver_x 181 f64 2\0\n"s, "line 1: scale '2\\x00' is not a finite non-zero number"},
        {"\n" + std::string(5000, ' ') + "\n", "line 2: longer than 4096 bytes"},
        {"receiver_line 181 i32\nreceiver_point 183 i16\n", "line 2: the field overlaps that of line 1"},
        {"receiver_line 11 i32\n",
         "line 1: bytes 11-14 overlap the trace record's field_record_number (bytes 9-12)"},
        {"unit_serial 157 u32\n",
         "line 1: bytes 157-160 overlap the trace record's year_recorded (bytes 157-158)"},
        {"unit_serial 23 u32\n", "line 1: bytes 23-26 overlap bytes 21-24, which SEG-Y numbers traces with"},
        {"receiver_x 181 f64 0\n", "line 1: scale '0' is not a finite non-zero number"},
        {"receiver_x 181\n", "line 1: expected ATTRIBUTE FIRST_BYTE TYPE [SCALE], found 2 words"},
    };
    for (const bad_map& c : cases) {
        // Cut to 60 characters, because one case holds a line of 5000 blanks.
        SCOPED_TRACE(c.text.substr(0, 60));
        const std::string path = scratch_file("bad.map", bytes(c.text.begin(), c.text.end()));
        // The input does not exist: the map is refused first.
        const run_result run =
            run_varnock({"tape=/nonexistent/input.segd", "use_stdio=1", "segy=1", "map=" + path});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        // The message has to name the map's path and the line, counted from 1 with blank lines
        // included.
        EXPECT_NE(run.err.find("map=" + path + " " + c.complaint), std::string::npos) << run.err;
    }
    const run_result missing = run_varnock({"tape=-", "use_stdio=1", "map=/nonexistent/map"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("map=/nonexistent/map: cannot be read"), std::string::npos) << missing.err;
    // No file that never ends, no FIFO that nobody writes, and no file of a million blank lines, is read as
    // a map.
    const std::string blank_lines = scratch_file("blank.map", bytes((1 << 20) + 1, '\n'));
    const std::string fifo = scratch_file("fifo.map", {});
    // mkfifo fails on a name that exists, so the scratch file serves only to get a path and is
    // removed first. Opening a FIFO for reading normally waits for a writer, so a converter that
    // did so would hang the test.
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [map, complaint] :
         {std::pair<std::string, std::string>{"/dev/zero", "not a regular file"},
          {fifo, "not a regular file"},
          {blank_lines, "larger than a map may be (1 MiB)"}}) {
        const run_result run = run_varnock({"tape=/nonexistent/input.segd", "use_stdio=1", "map=" + map});
        EXPECT_EQ(run.status, 1);
        // Compares the whole of the error output, so nothing but this one message may appear.
        EXPECT_EQ(run.err, message("map=" + map + ": " + complaint));
    }
}

TEST(attribute_maps, a_value_too_large_for_its_field_is_written_as_0_and_counted_once) {
    const sercel_record r;
    const std::string text = "receiver_x 181 i16 1000\nreceiver_line 185 i16\n";
    const std::string path = scratch_file("narrow.map", bytes(text.begin(), text.end()));
    for (const char* output : {"segy=1", "attributes=1"}) {
        SCOPED_TRACE(output);
        const run_result run = run_on(input_kind::stream, {output, "map=" + path}, r.s);
        ASSERT_EQ(run.status, 0) << run.err;
        // The four seismic traces, in one message; the line (1201) fits.
        const std::string warning =
            message("map=" + path +
                    ": receiver_x at bytes 181-182 (i16) could not hold the value of 4 traces, written as 0");
        // The count is known only after the last trace, so the message has to close the error
        // output.
        EXPECT_TRUE(run.err.ends_with(warning)) << run.err;
        // The first and the last occurrence are the same one, so the warning is not repeated per
        // trace.
        EXPECT_EQ(run.err.find("could not hold"), run.err.rfind("could not hold"));
        // Only the SEG-Y output has file headers in front of its first trace.
        const std::size_t at = output[0] == 's' ? file_headers : 0;
        // Both bytes are 0: the value is neither clipped to 32767 nor cut to its low 16 bits.
        EXPECT_EQ(run.out[at + 180], 0);
        EXPECT_EQ(run.out[at + 181], 0);
    }
}

// ---- headers= ----

TEST(header_dump, a_failed_write_ends_the_run_with_status_1_and_the_records_stay_as_they_are) {
    const sercel_record r;
    // /dev/full can be opened but refuses every write for lack of space, so this reaches the write
    // error. The path in a missing directory below fails at opening, before any record is written.
    const run_result full = run_on(input_kind::stream, {"headers=/dev/full"}, r.s);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("headers=/dev/full: write failed"), std::string::npos) << full.err;
    const run_result unopened = run_on(input_kind::stream, {"headers=/nonexistent/dump.jsonl"}, r.s);
    EXPECT_EQ(unopened.status, 1);
    EXPECT_TRUE(unopened.out.empty());

    const std::string dump = scratch_file("dump.jsonl", {});
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        // Both input modes write to the same path. The count of 5 lines after each run shows that
        // a dump replaces the one before it; appending would give 10 the second time.
        const run_result with = run_on(kind, {"headers=" + dump}, r.s);
        EXPECT_EQ(with.status, 0) << with.err;
        EXPECT_TRUE(same_records(with.out, expected_output(std::vector{r.s})));
        const bytes lines = read_file(dump);
        // One shot line and the four seismic traces.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
    }
}

// The sensor tests of the Sercel layout's extensions 3-5: values in the dump, a NaN (not measured) as null,
// any error flag a fault; a layout that records no tests leaves every one of them unset.
TEST(header_dump, sensor_tests_of_the_sercel_layout_are_attributes_and_other_layouts_leave_them_unset) {
    sercel_record r;
    // NaN marks a test without a measurement. JSON has no NaN, so the dump has to write null for
    // it.
    constexpr float not_measured = std::numeric_limits<float>::quiet_NaN();
    for (trace_attributes_written& t : r.traces) {
        t.resistance_low = 300;
        t.resistance_high = 500;
        t.resistance = 412.5f;
        t.tilt_limit = 15;
        t.tilt = not_measured;
        t.capacitance = 62.25f;
        t.leakage_limit = 1.5f;
        t.leakage = 20;
    }
    // Two different error flags on two different traces, both of which have to show up in the
    // single sensor_fault attribute.
    r.traces[2].leakage_error = 1;
    r.traces[4].cutoff_error = 1;
    // The constructor has already laid out the record with the old attributes, so it is written
    // again to take in the sensor tests.
    write_layout(r.s, maker_layout::sercel_428, r.record, r.traces);
    // No maker layout is written into this shot, which makes it the case without sensor tests.
    shot standard = simple_shot({.traces_per_set = 1, .samples = 20});

    const std::string dump = scratch_file("sensor.jsonl", {});
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        SCOPED_TRACE(kind == input_kind::stream ? "stream" : "tape");
        const run_result run = run_on(kind, {"headers=" + dump}, r.s);
        ASSERT_EQ(run.status, 0) << run.err;
        const bytes text = read_file(dump);
        std::vector<std::string> traces;
        std::string line;
        // Splits the dump at its line ends and keeps the trace lines; the shot line is dropped. A
        // last line without a line end would not be counted.
        for (const std::uint8_t c : text) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (line.find("\"kind\":\"trace\"") != std::string::npos) traces.push_back(line);
            line.clear();
        }
        // Stops here on any other count, because the flags below are expected by position.
        ASSERT_EQ(traces.size(), 4u);  // the seismic traces: record traces 2 to 5
        for (std::size_t k = 0; k < traces.size(); ++k) {
            SCOPED_TRACE("trace " + std::to_string(k + 2));
            for (const char* field :
                 {"\"sensor_resistance\":412.5", "\"sensor_resistance_low\":300",
                  "\"sensor_resistance_high\":500", "\"sensor_tilt\":null", "\"sensor_tilt_limit\":15",
                  "\"sensor_capacitance\":62.25", "\"sensor_leakage\":20", "\"sensor_leakage_limit\":1.5"})
                EXPECT_NE(traces[k].find(field), std::string::npos) << field << " in " << traces[k];
            // Line k describes index k + 1 of r.traces, as the auxiliary trace is not dumped: the
            // flags on 2 and 4 appear at 1 and 3. Traces without a flag must give 0, not null,
            // since they were tested.
            const bool faulty = k == 1 || k == 3;
            EXPECT_NE(traces[k].find(faulty ? "\"sensor_fault\":1" : "\"sensor_fault\":0"), std::string::npos)
                << traces[k];
        }

        const run_result plain = run_on(kind, {"headers=" + dump}, standard);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const bytes other_bytes = read_file(dump);
        const std::string other(other_bytes.begin(), other_bytes.end());
        // Null keeps a sensor that was not tested apart from one that passed, which has 0.
        for (const char* field :
             {"\"sensor_resistance\":null", "\"sensor_tilt_limit\":null", "\"sensor_fault\":null"})
            EXPECT_NE(other.find(field), std::string::npos) << field << " in " << other;
    }
}

}  // namespace
