// End to end: SPS sets of the project's writer merged into records of the SEG-D writer, in both input
// modes: the SEG-Y bytes of the geometry, read back here and compared with the test's own arithmetic;
// stations from relation records; the reports of what matched nothing; SPS files refused before any output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segdgen/sps_writer.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;
namespace w = sps_writer;

namespace {

using words = std::vector<std::string>;

// A SEG-Y file opens with 3200 bytes of text and 400 of binary header. Trace k therefore starts at
// 3600 + k * trace_bytes_of(samples), with 240 header bytes and four bytes a sample: at 40 samples
// a trace takes 400 bytes, so trace 2 starts at 4400.
constexpr std::size_t file_headers = 3600;
constexpr std::size_t trace_bytes_of(int samples) {
    return 240 + 4 * static_cast<std::size_t>(samples);
}

// Turns the text into the bytes that scratch_file stores; the returned path goes into the sps=
// option.
std::string sps_path(const std::string& name, const std::string& text) {
    return scratch_file(name, bytes(text.begin(), text.end()));
}

// Counts `at` from 0. The two-byte case must narrow to int16_t before widening, or 0xFFF6 would
// read as 65526 instead of -10. Other widths are taken as full 32-bit values, so pass only 2 or 4.
std::int32_t be_signed(const bytes& d, std::size_t at, int width) {
    const std::uint32_t u = big_endian(d, at, width);
    return width == 2 ? static_cast<std::int16_t>(u) : static_cast<std::int32_t>(u);
}

// A SEG-Y field scaled by the scalar at `scalar_at` (bytes from 1 within the trace header).
double scaled(const bytes& d, std::size_t trace, int first_byte, int scalar_byte) {
    // Header positions come in counted from 1, hence the - 1: byte 73 is read at offset 72 of the
    // trace.
    const double value = be_signed(d, trace + first_byte - 1, 4);
    const int scalar = be_signed(d, trace + scalar_byte - 1, 2);
    // A negative scalar divides, a positive one multiplies and zero leaves the value as it is:
    // 1045 with scalar -10 gives 104.5.
    return scalar < 0 ? value / -scalar : scalar > 0 ? value * scalar : value;
}

// Needs at least 3200 bytes in `d`. The result is one string without line breaks, so a phrase is
// found only if it stands unbroken in the header.
std::string textual_header(const bytes& d) {
    // EBCDIC letters, digits and the few signs the header uses, back to ASCII.
    std::string text;
    for (std::size_t k = 0; k < 3200; ++k) {
        const std::uint8_t c = d[k];
        // A byte outside the ranges below stays '?', so a phrase searched for with a sign not
        // listed here is never found; add the sign first.
        char a = '?';
        if (c == 0x40) a = ' ';
        if (c >= 0xF0 && c <= 0xF9) a = static_cast<char>('0' + c - 0xF0);
        // EBCDIC letters lie in three separate runs per case, A-I, J-R and S-Z, so one subtraction
        // cannot cover the alphabet. The last run starts at 0xE2, not 0xE1.
        if (c >= 0xC1 && c <= 0xC9) a = static_cast<char>('A' + c - 0xC1);
        if (c >= 0xD1 && c <= 0xD9) a = static_cast<char>('J' + c - 0xD1);
        if (c >= 0xE2 && c <= 0xE9) a = static_cast<char>('S' + c - 0xE2);
        if (c >= 0x81 && c <= 0x89) a = static_cast<char>('a' + c - 0x81);
        if (c >= 0x91 && c <= 0x99) a = static_cast<char>('j' + c - 0x91);
        if (c >= 0xA2 && c <= 0xA9) a = static_cast<char>('s' + c - 0xA2);
        if (c == 0x4B) a = '.';
        if (c == 0x61) a = '/';
        if (c == 0x4D) a = '(';
        if (c == 0x5D) a = ')';
        if (c == 0x6B) a = ',';
        if (c == 0x7A) a = ':';
        if (c == 0x60) a = '-';
        if (c == 0x7E) a = '=';
        text += a;
    }
    return text;
}

// A file that cannot be opened gives an empty string, which then fails the caller's search for
// text.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A cable record: an auxiliary trace, then four seismic traces on receiver line 1201, points 5013-5016,
// their recorder positions beside those of the SPS set; the source 11/2002.5 in general header block 3.
struct cable_record {
    // Initialised before the constructor body, which sizes the attributes by s.traces. File number
    // 7 returns as the field record in the report of the unmatched trace.
    shot s = simple_shot(
        {.channel_sets = 2, .traces_per_set = 2, .samples = 40, .aux_traces = 1, .file_number = 7});
    cable_record() {
        std::vector<trace_attributes_written> traces;
        // Index 0 is the auxiliary trace, so it gets point 5012, and the four seismic traces get
        // 5013 to 5016.
        for (std::size_t k = 0; k < s.traces.size(); ++k) {
            const auto n = static_cast<std::int32_t>(k);
            // These positions differ on purpose from those in cable_sps: for point 5013 the
            // recorder has x 512365.5 and the SPS set 512365.6, with y one metre apart. The test
            // can thus tell which of the two reached the output.
            traces.push_back({.receiver_line = 1201,
                              .receiver_point = 5012 + n,
                              .receiver_index = 1,
                              .x = 512340.5 + 25 * n,
                              .y = 4123456.5,
                              .z = 100,
                              .unit_serial = 1});
        }
        write_layout(s, maker_layout::sercel_428,
                     {.source_line = 11, .source_point = 2002.5, .source_index = 1}, traces);
    }
};

// Its SPS set, one file of each kind: stations 5013-5015 of line 1201 and one never used; the source.
struct cable_sps {
    // Kept beside the files because the test takes its expected source position from sources[0].
    std::vector<w::point> receivers, sources;
    std::string receiver_file, source_file;
    cable_sps() {
        for (int k = 0; k < 3; ++k) {
            // Statics, elevations and eastings change with k, so a station merged into the wrong
            // trace shows up.
            receivers.push_back({.kind = 'R',
                                 .line = 1201,
                                 .point = 5013.0 + k,
                                 .static_ms = 3 + k,
                                 .datum = 90,
                                 .easting = 512365.6 + 25 * k,
                                 .northing = 4123457.5,
                                 .elevation = 101.5 + k});
        }
        receivers.push_back({.kind = 'R', .line = 1202, .point = 1, .easting = 1, .northing = 1});
        // Line and point must equal the source written into the record, 11/2002.5, for the two to
        // match. The water depth needs its half metre kept: in tenths it is 70005, more than two
        // bytes can hold.
        sources.push_back({.kind = 'S',
                           .line = 11,
                           .point = 2002.5,
                           .code = "E1",
                           .static_ms = -7,
                           .depth = 9.5,
                           .datum = 95,
                           .uphole_ms = 12,
                           .water_depth = 7000.5,
                           .easting = 512400.4,
                           .northing = 4123500.3,
                           .elevation = 104.5});
        // The two files have different revisions, so the merge has to tell the format of one file
        // from that of the other.
        receiver_file = sps_path("cable.r01", w::sps_file(w::revision::rev_1_0, receivers, {}));
        source_file = sps_path("cable.s01", w::sps_file(w::revision::rev_2_1, sources, {}));
    }
};

// No relation records here: receivers and source are found by the line, point and index in the
// record's own headers. Where that finds nothing, the recorder's position is expected in the
// output.
TEST(sps_merge, a_cable_record_takes_its_geometry_into_segy_in_both_input_modes) {
    const cable_record record;
    const cable_sps sps;
    const std::string dump = scratch_file("cable.json", {});
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        SCOPED_TRACE(kind == input_kind::stream ? "stream" : "tape");
        // verbose=1 asks for the summary of counts checked below; the relation test, run without
        // it, expects no messages at all.
        const run_result run = run_on(
            kind,
            {"segy=1", "verbose=1", "headers=" + dump, "sps=" + sps.receiver_file + "," + sps.source_file},
            record.s);
        // Fatal, because the checks below index into the output at fixed offsets.
        ASSERT_EQ(run.status, 0) << run.err;
        // The seismic traces: the first three at SPS stations, the last one not.
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            // The auxiliary trace is not in the SEG-Y output, so k = 0 is point 5013.
            const std::size_t t = file_headers + trace_bytes_of(40) * static_cast<std::size_t>(k);
            const w::point& source = sps.sources[0];
            // Offsets given to be_signed count from 0, those given to scaled from 1: t + 188 is
            // byte 189 of the trace header.
            EXPECT_EQ(be_signed(run.out, t + 188, 4), 1201);
            EXPECT_EQ(be_signed(run.out, t + 192, 4), 5013 + k);
            // Coordinates share the scalar in bytes 71-72, while elevations, depths and datums
            // share the one in bytes 69-70. One scalar must therefore suit the most demanding
            // field of its group.
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 73, 71), *source.easting);
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 77, 71), *source.northing);
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 45, 69), 104.5);
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 49, 69), 9.5);
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 57, 69), 95);
            // Four bytes of water depth at the source, which some readers take for two.
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 61, 69), 7000.5);
            EXPECT_EQ(be_signed(run.out, t + 94, 2), 12);  // uphole time
            EXPECT_EQ(be_signed(run.out, t + 98, 2), -7);  // source static
            EXPECT_EQ(be_signed(run.out, t + 102, 2), 0);  // no total static applied
            const bool matched = k < 3;
            // The recorder's formula counts the auxiliary trace, hence k + 1: the unmatched trace
            // k = 3 has x = 512340.5 + 100 = 512440.5.
            const double rx = matched ? 512365.6 + 25 * k : 512340.5 + 25 * (k + 1);
            const double ry = matched ? 4123457.5 : 4123456.5;
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 81, 71), rx);
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 85, 71), ry);
            // The recorder supplies neither static nor datum, so an unmatched trace has zeros
            // there, but its elevation is the recorder's 100.
            EXPECT_EQ(be_signed(run.out, t + 100, 2), matched ? 3 + k : 0);  // receiver static
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 53, 69), matched ? 90 : 0);
            EXPECT_DOUBLE_EQ(scaled(run.out, t, 41, 69), matched ? 101.5 + k : 100);
            // Offset: the horizontal distance, another line from the source's: positive; midpoint.
            const double distance =
                std::sqrt((rx - 512400.4) * (rx - 512400.4) + (ry - 4123500.3) * (ry - 4123500.3));
            // For k = 0 the differences are -34.8 and -42.8, the distance 55.16 and the field 55,
            // positive although the receiver has the smaller easting.
            EXPECT_EQ(be_signed(run.out, t + 36, 4), std::lround(distance));
            // The tolerance allows rounding to hundredths. Tenths would not do: for k = 3 the x
            // midpoint is 512420.45.
            EXPECT_NEAR(scaled(run.out, t, 181, 71), (rx + 512400.4) / 2, 0.006);
            EXPECT_NEAR(scaled(run.out, t, 185, 71), (ry + 4123500.3) / 2, 0.006);
        }
        const std::string text = textual_header(run.out);
        EXPECT_NE(text.find("GEOMETRY MERGED FROM SPS, LENGTHS IN METRES:"), std::string::npos) << text;
        EXPECT_NE(text.find("cable.r01 (SPS 1.0), "), std::string::npos) << text;
        EXPECT_NE(text.find("cable.s01 (SPS 2.1)"), std::string::npos) << text;
        EXPECT_EQ(big_endian(run.out, 3254, 2), 1u);  // metres

        // Point 5016 is the fourth seismic trace, yet channel 2: channels are counted anew in the
        // second set of two.
        EXPECT_NE(
            run.err.find(message("sps: 1 of 4 traces matched no receiver station (first: field record 7 "
                                 "channel 2 (R 1201/5016 index 1))")),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(message("sps: 1 of 4 receiver stations never used (first: R 1202/1 index 1)")),
                  std::string::npos)
            << run.err;
        // The counts must agree with one another: 3 + 1 + 0 traces make 4, and the three matched
        // traces use three of the four stations.
        EXPECT_NE(
            run.err.find(message("sps: 4 traces: 3 with an SPS receiver, 1 with the recorder's position "
                                 "only, 0 with neither; 1 of 1 records with an SPS source; 3 of 4 receiver "
                                 "stations and 1 of 1 source points used")),
            std::string::npos)
            << run.err;
        // Static 5 belongs to the third station, 3 + 2, so this finds the dump line of a merged
        // trace rather than of the unmatched one.
        const std::string lines = file_text(dump);
        EXPECT_NE(lines.find("\"receiver_static\":5,\"uphole_time\":12,"), std::string::npos) << lines;
        for (const char* status : {"\"geometry\":\"sps\"", "\"geometry\":\"recorder\""})
            EXPECT_NE(lines.find(status), std::string::npos) << status;
    }
}

// The chain runs from the file number to the relation record of that field record, from there to
// source and channel range, and then to the stations: channel c lies at point 31 - c.
TEST(sps_merge, relation_records_give_a_record_without_stations_its_source_and_receivers) {
    // Three seismic traces and no station in the record's headers; an X file of 1.0 maps channels 1-3 onto
    // points 30-28 (descending) of line 4, the source 4/29.5.
    const shot s = simple_shot({.traces_per_set = 3, .samples = 20, .file_number = 12});
    // Eastings grow by 10 a point, 1280 to 1300, and the source at 29.5 has 1295, halfway between
    // points 29 and 30.
    std::vector<w::point> points;
    for (int p = 28; p <= 30; ++p)
        points.push_back({.kind = 'R',
                          .line = 4,
                          .point = static_cast<double>(p),
                          .easting = 1000.0 + 10 * p,
                          .northing = 500});
    points.push_back({.kind = 'S', .line = 4, .point = 29.5, .easting = 1295, .northing = 500});
    const std::string stations = sps_path("line4.sps", w::sps_file(w::revision::rev_2_1, points, {}));
    const std::string relations = sps_path("line4.x", w::sps_file(w::revision::rev_1_0, {},
                                                                  {{.field_record = 12,
                                                                    .source_line = 4,
                                                                    .source_point = 29.5,
                                                                    .from_channel = 1,
                                                                    .to_channel = 3,
                                                                    .receiver_line = 4,
                                                                    .from_receiver = 30,
                                                                    .to_receiver = 28}}));
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        SCOPED_TRACE(kind == input_kind::stream ? "stream" : "tape");
        const run_result run = run_on(kind, {"segy=1", "sps=" + stations + "," + relations}, s);
        ASSERT_EQ(run.status, 0) << run.err;
        // Nothing is left unmatched or unused, so no report may appear.
        EXPECT_EQ(run.err, "");
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const std::size_t t = file_headers + trace_bytes_of(20) * static_cast<std::size_t>(k);
            const int point = 30 - k;
            EXPECT_EQ(be_signed(run.out, t + 192, 4), point);
            EXPECT_EQ(be_signed(run.out, t + 16, 4), 30);  // 29.5 rounded half away from zero
            // The shotpoint number keeps the half that the rounded field loses: 295 with the
            // scalar -10 of the next check is 29.5.
            EXPECT_EQ(be_signed(run.out, t + 196, 4), 295);
            EXPECT_EQ(be_signed(run.out, t + 200, 2), -10);
            // Along the line: the receiver below the source point negative, above it positive.
            EXPECT_EQ(be_signed(run.out, t + 36, 4), 1000 + 10 * point - 1295) << point;
        }
    }
    // Trace records with attributes=1 carry the same fields.
    const run_result records =
        run_on(input_kind::stream, {"attributes=1", "sps=" + stations + "," + relations}, s);
    ASSERT_EQ(records.status, 0) << records.err;
    std::int32_t offset = 0, point = 0;
    // A trace record begins with its header, without file headers before it, and its numbers are
    // in the machine's own byte order, hence memcpy instead of be_signed.
    std::memcpy(&offset, &records.out[36], 4);
    std::memcpy(&point, &records.out[192], 4);
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(point, 30);
}

// Each bad set has one defect, and the expected message names the file in which it is noticed.
TEST(sps_merge, refuses_sps_files_before_any_output_naming_file_and_line) {
    const std::string good =
        w::sps_file(w::revision::rev_2_1, {{.line = 1, .point = 1, .easting = 5, .northing = 6}}, {});
    // These points have no coordinates, so the two files disagree in nothing but the grid unit.
    const std::string metres = w::sps_file(w::revision::rev_2_1, {{.line = 1, .point = 2}}, {},
                                           {"H20 Description of grid units   Metres"});
    const std::string feet = w::sps_file(w::revision::rev_2_1, {{.line = 1, .point = 2}}, {},
                                         {"H20 Description of grid units   International Feet"});
    std::string bad = good;
    // The replacement has the same length, so the later columns stay in place and only the easting
    // is wrong.
    bad.replace(bad.find("5.0"), 3, "5,0");
    const std::string differing =
        good + w::point_card({.line = 1, .point = 1, .easting = 5, .northing = 7}, w::revision::rev_2_1) +
        "\n";
    struct bad_set {
        // Names and texts alternate in one flat list, so its length must be even; the loop below
        // steps by two.
        std::vector<std::string> files;  // name, then text
        std::string complaint;
    };
    // The complaints begin at the bare file name and two end at "sps=", because the scratch
    // directory in the full path is not fixed here.
    const bad_set cases[] = {
        {{"bad.r", bad}, "bad.r line 2 columns 47-55: map grid easting '5,0' is not a number"},
        {{"twice.r", differing}, "twice.r line 3: R 1.00/1.00 index 1 differs from the same station at sps="},
        {{"m.r", metres, "f.r", feet}, "f.r: grid unit of 0.3048 m differs from the 1 m of sps="},
    };
    const shot s = simple_shot({.traces_per_set = 2, .samples = 10});
    for (const bad_set& c : cases) {
        SCOPED_TRACE(c.complaint);
        std::string list;
        for (std::size_t k = 0; k < c.files.size(); k += 2)
            list += (list.empty() ? "" : ",") + sps_path(c.files[k], c.files[k + 1]);
        for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
            const run_result run = run_on(kind, {"segy=1", "sps=" + list}, s);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.empty());
            // The path must be reported in full, from the root, which the complaint alone would
            // not show.
            EXPECT_NE(run.err.find("sps=/"), std::string::npos);
            EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
        }
    }
    // Neither this run nor the next is handed SEG-D bytes: the error has to come from the options.
    const run_result missing = run_varnock({"tape=-", "use_stdio=1", "sps=/nonexistent/a.r01"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("sps=/nonexistent/a.r01: cannot be read"), std::string::npos) << missing.err;
    const run_result negative = run_varnock({"tape=-", "use_stdio=1", "sps_tolerance=-1"});
    EXPECT_EQ(negative.status, 1);
    EXPECT_NE(negative.err.find("sps_tolerance=-1 must not be negative"), std::string::npos) << negative.err;
}

TEST(sps_merge, a_survey_in_feet_is_written_in_feet_and_says_so) {
    const shot s = simple_shot({.traces_per_set = 1, .samples = 10, .file_number = 3});
    // One file holds receiver, source and relation; its field record 3 must equal the shot's file
    // number.
    const std::string set = sps_path(
        "feet.sps",
        w::sps_file(w::revision::rev_2_1,
                    {{.kind = 'R', .line = 1, .point = 1, .easting = 3000, .northing = 4000},
                     {.kind = 'S', .line = 1, .point = 1, .code = "E1", .easting = 3300, .northing = 4400}},
                    {{.field_record = 3,
                      .source_line = 1,
                      .source_point = 1,
                      .from_channel = 1,
                      .to_channel = 1,
                      .receiver_line = 1,
                      .from_receiver = 1,
                      .to_receiver = 1}},
                    {"H20 Description of grid units   International Feet"}));
    const run_result run = run_on(input_kind::stream, {"segy=1", "sps=" + set}, s);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(big_endian(run.out, 3254, 2), 2u);  // feet
    // Differences of 300 and 400 give 500 in the survey's own unit; converted to metres it would
    // be 152.
    EXPECT_EQ(be_signed(run.out, file_headers + 36, 4), 500);
    EXPECT_EQ(be_signed(run.out, file_headers + 88, 2), 1);  // coordinate units: length
    // The binary header's code 2 says feet but not which foot, so the text states its length.
    EXPECT_NE(textual_header(run.out).find("LENGTHS IN FEET OF 0.3048 M (3255-3256 = 2)"), std::string::npos);
}

}  // namespace
