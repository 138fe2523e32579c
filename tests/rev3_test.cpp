// End to end: the built program converting SEG-D Revision 3.0 and 3.1 records from a pipe (stream mode)
// and from an emulated tape drive (block mode), against the trace records the SEG-D writer says it must
// write; the messages and the exit status for what a record gets wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "segdgen/segd_writer_rev3.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;
using rev3::record;

namespace {

using words = std::vector<std::string>;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A record of one format with an auxiliary set of another shape (other samples and interval) before two
// seismic sets, its traces written out of descriptor order: second set, auxiliary, first set.
record mixed_record(std::uint16_t format_code, std::uint32_t file_number = 1) {
    record r =
        rev3::simple_record({.format_code = format_code,
                             .revision = {3, format_code >= 0x9000 ? std::uint8_t{1} : std::uint8_t{0}},
                             .channel_sets = 2,
                             .traces_per_set = 3,
                             .samples = 101,
                             .aux_traces = 2,
                             .aux_samples = 57,
                             .aux_interval = 250,
                             .file_number = file_number,
                             .seed = file_number});
    std::stable_partition(r.traces.begin(), r.traces.end(),
                          [](const rev3::trace& t) { return t.channel_set == 3; });
    r.scan_types[0].channel_sets[2].start_time = -4000;
    return r;
}

// Stream mode on a pipe, and block mode on tapes of small and large blocks (a block holding several
// traces, a trace running over several blocks): the same records every time.
void expect_both_modes_give(const std::vector<record>& records, const bytes& expected, const words& stream) {
    const run_result piped = run_varnock(stream, rev3::stream_of(records));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(same_records(piped.out, expected)) << "stream mode";
    words block = stream;
    block.erase(block.begin() + 1);
    for (const std::size_t block_bytes : {std::size_t{100}, std::size_t{1} << 16}) {
        const run_result taped = run_varnock_on_tape(block, rev3::tape_of(records, block_bytes));
        EXPECT_EQ(taped.status, 0) << taped.err;
        EXPECT_TRUE(same_records(taped.out, expected)) << "blocks of " << block_bytes << " bytes";
    }
}

void expect_both_modes(const std::vector<record>& records, const conversion& c, const words& more = {}) {
    words stream{"tape=-", "use_stdio=1"};
    if (c.aux) stream.push_back("aux=1");
    if (c.split) stream.push_back("split=" + std::to_string(c.split));
    stream.insert(stream.end(), more.begin(), more.end());
    expect_both_modes_give(records, rev3::expected_output(records, c), stream);
}

std::string format_name(const testing::TestParamInfo<std::uint16_t>& info) {
    char name[8];
    std::snprintf(name, sizeof name, "f%04x", info.param);
    return name;
}

class every_rev3_format : public testing::TestWithParam<std::uint16_t> {};

// Values against the writer, whose encodings the reference decoder checks (segd_writer_test).
TEST_P(every_rev3_format, converts_traces_by_their_own_channel_set_in_both_modes) {
    const std::vector<record> records{mixed_record(GetParam(), 1), mixed_record(GetParam(), 12345)};
    expect_both_modes(records, {.aux = true});
    expect_both_modes(records, {});
}

INSTANTIATE_TEST_SUITE_P(rev3, every_rev3_format, testing::ValuesIn(all_formats), format_name);

// gain=1: every trace times the descale multiplier of its own channel set's descriptor (bytes 17-20).
TEST(rev3, gain_scales_each_trace_by_the_descale_multiplier_of_its_channel_set) {
    const float multipliers[] = {0.5f, 0.25f, 3.0e-3f};  // auxiliary set, seismic sets 2 and 3
    for (const std::uint16_t format_code : {std::uint16_t{0x8080}, std::uint16_t{0x9038}}) {
        SCOPED_TRACE(format_code);
        record r = mixed_record(format_code);
        for (std::size_t k = 0; k < 3; ++k)
            r.scan_types[0].channel_sets[k].descale_multiplier = multipliers[k];
        const std::vector<expected_trace> unscaled = rev3::expected_traces(r, {.aux = true});
        ASSERT_EQ(unscaled.size(), r.traces.size());
        bytes expected;
        for (std::size_t k = 0; k < unscaled.size(); ++k) {
            expected_trace t = unscaled[k];
            for (float& v : t.samples) v *= multipliers[r.traces[k].channel_set - 1];
            const bytes scaled = trace_record(t);
            expected.insert(expected.end(), scaled.begin(), scaled.end());
        }
        expect_both_modes_give({r}, expected, {"tape=-", "use_stdio=1", "aux=1", "gain=1"});
        expect_both_modes({r}, {.aux = true});  // without gain the multipliers stay unused
    }
}

TEST(rev3, several_scan_types_escapes_and_many_general_header_blocks) {
    record r =
        rev3::simple_record({.format_code = 0x8036, .channel_sets = 2, .traces_per_set = 2, .samples = 30});
    r.scan_types.push_back(r.scan_types[0]);
    for (rev3::trace t : std::vector(r.traces)) {
        t.scan_type = 2;
        t.trace_number += 10000;  // through extension 1
        r.traces.push_back(t);
    }
    r.scan_types[1].channel_sets[1].number = 300;  // through bytes 16-17 of the trace header
    for (rev3::trace& t : r.traces)
        if (t.scan_type == 2 && t.channel_set == 2) t.channel_set = 300;
    r.traces[0].escape_trace_number = true;
    r.escapes = true;
    r.file_number = 102900;
    for (int k = 0; k < 13; ++k)
        r.general_headers.push_back(rev3::text_block(0x10 + k % 5, "BLOCK " + std::to_string(k)));
    r.scan_types[0].sample_skew.resize(1);
    r.scan_types[1].sample_skew.resize(1);
    r.extended_headers.resize(2);
    r.external_headers.resize(3);
    expect_both_modes({r}, {});
}

TEST(rev3, a_short_field_that_holds_its_value_wins_over_its_extended_field) {
    record r = rev3::simple_record({.traces_per_set = 2, .samples = 10});
    r.gh2_raw = {{3, 0x55}, {5, 0x09}};  // extended file number and channel sets that disagree
    expect_both_modes({r}, {});
}

TEST(rev3, extended_recording_mode_takes_each_traces_time_from_its_timestamp) {
    for (const bool relative : {false, true}) {
        record r = rev3::simple_record(
            {.format_code = 0x9036, .revision = {3, 1}, .traces_per_set = 3, .samples = 20});
        r.extended_recording = true;
        r.relative_time = relative;
        r.time_zero = relative ? 0 : r.time_zero;
        const std::int64_t hour = rev3::gps_time({2024, 224, 19, 0, 0});
        const std::int64_t starts[] = {250000, 3600 * 1000000LL + 1500, 86400 * 1000000LL * 200 + 999999};
        for (std::size_t k = 0; k < r.traces.size(); ++k)
            r.traces[k].timestamp = (relative ? 0 : hour) + starts[k];
        const std::vector<expected_trace> expected = rev3::expected_traces(r);
        ASSERT_EQ(expected.size(), 3u);
        if (!relative) {
            // 2024-08-11 19:00:00.25 UTC is 1,407,438,018,250,000 in GPS microseconds.
            EXPECT_EQ(*r.traces[0].timestamp, 1407438018250000);
            EXPECT_EQ(expected[1].hour_of_day, 20);
            EXPECT_EQ(expected[2].year_recorded, 2025);
        }
        EXPECT_EQ(expected[0].delay_time, 250);
        expect_both_modes({r}, {});
    }
}

TEST(rev3, labels_records_in_a_row_and_general_trailers) {
    std::vector<record> records{mixed_record(0x8058, 7), mixed_record(0x8024, 8), mixed_record(0x8080, 9)};
    records[0].label = true;
    records[2].label = true;
    records[1].trailers = {
        {}, {.type = 0x20, .encoding = 0x01, .description = "P1", .data = std::string(70, 'x')}};
    records[1].trailers[0].data = "observer's notes";
    records[2].trailers.resize(1);
    records[2].trailer_count_unknown = true;
    expect_both_modes(records, {});
    const run_result listed =
        run_varnock({"tape=-", "use_stdio=1", "verbose=2", "ptmin=2"}, rev3::stream_of(records));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.err, "block type: 70 (general trailer description)")) << listed.err;
    EXPECT_TRUE(contains(listed.err, "description: TEXT COMMENT")) << listed.err;

    // Neither a trailer count nor a record size: on a tape the record's file mark ends the trailer; in a
    // stream its units (a description block and the data blocks it counts) are walked up to the first block
    // that is not a description block, the next record's, or to the end of the input.
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}}) {
        records[k].trailer_count_unknown = true;
        records[k].gh3_raw = {{9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}};
    }
    const run_result taped = run_varnock_on_tape({"tape=-"}, rev3::tape_of(records, 4096));
    EXPECT_EQ(taped.status, 0) << taped.err;
    EXPECT_TRUE(same_records(taped.out, rev3::expected_output(records)));
    const run_result piped = run_varnock({"tape=-", "use_stdio=1"}, rev3::stream_of(records));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(same_records(piped.out, rev3::expected_output(records)));
}

TEST(rev3, the_listing_names_every_block_with_its_type) {
    record r = rev3::simple_record({.samples = 4});
    r.label = true;
    r.general_headers.push_back(rev3::text_block(0x11, "NORTH FIELD"));
    for (const segd_writer::block& b : rev3::position_block(r.time_zero, 1826232.4, 6543210.5, 12.5))
        r.general_headers.push_back(b);
    r.general_headers.push_back(rev3::typed_block(0xB3));
    r.scan_types[0].channel_sets[0].extensions = 2;
    r.traces[0].timestamp = r.time_zero;
    r.traces[0].receiver_line = 100.5;
    r.traces[0].receiver_point = -1;
    const run_result run =
        run_varnock({"tape=-", "use_stdio=1", "verbose=2"}, rev3::stream_of(std::vector{r}));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* part : {"segd_storage_unit_label (128 bytes)",
                             "seg-d revision: SD3.0",
                             "segd_rev3_general_header_2 (32 bytes)",
                             "seg-d revision number: 0300",
                             "block type: 02 (general header block 2)",
                             "segd_general_header_3 (32 bytes)",
                             "block type: 03 (general header block 3)",
                             "text: NORTH FIELD",
                             "block type: 50 (position block 1)",
                             "coordinates: 1826232.3999999999 6543210.5 12.5",
                             "block type: 52 (position block 3)",
                             "block type: b3 (user defined)",
                             "segd_rev3_channel_set_descriptor (96 bytes)",
                             "block types: 30 31 32",
                             "samples per trace: 4",
                             "segd_dem_trace_header (20 bytes)",
                             "segd_rev3_trace_header_extension_1 (32 bytes)",
                             "receiver line: 100.5",
                             "receiver point: -1",
                             "block type: 40 (trace header extension 1)",
                             "block type: 42 (timestamp)"}) {
        EXPECT_TRUE(contains(run.err, part)) << part << "\n" << run.err;
    }
}

TEST(rev3, a_maker_13_record_is_read_as_revision_3_whatever_its_counts) {
    // The counts of a Revision 1 layout of that maker: two scan types of twelve sets, eight skew and eight
    // external blocks, two general header blocks after the first.
    record r =
        rev3::simple_record({.format_code = 0x8015, .channel_sets = 12, .traces_per_set = 1, .samples = 8});
    r.manufacturer_code = 0x13;
    r.scan_types[0].sample_skew.resize(8);
    r.scan_types.push_back(r.scan_types[0]);
    for (rev3::trace t : std::vector(r.traces)) {
        t.scan_type = 2;
        r.traces.push_back(t);
    }
    r.external_headers.resize(8);
    expect_both_modes({r}, {});
}

TEST(rev3, split_writes_a_long_trace_in_pieces_each_with_its_own_time) {
    record r =
        rev3::simple_record({.format_code = 0x8036, .traces_per_set = 2, .samples = 70000, .interval = 2000});
    r.time = {2024, 366, 23, 59, 50};  // the pieces run into the next year
    r.scan_types[0].channel_sets[0].start_time = 1500;
    for (const unsigned split : {65535u, 30000u, 7u}) {
        const std::vector<expected_trace> pieces = rev3::expected_traces(r, {.split = split});
        ASSERT_EQ(pieces.size(), 2 * ((70000 + split - 1) / split));
        expect_both_modes({r}, {.split = split});
    }
    const std::vector<expected_trace> pieces = rev3::expected_traces(r, {.split = 30000});
    EXPECT_EQ(pieces[1].year_recorded, 2025);
    EXPECT_EQ(pieces[1].second_of_minute, 50);  // 23:59:50 + 1.5 ms + 60 s
    EXPECT_EQ(pieces[1].delay_time, 1);
    EXPECT_EQ(pieces[2].samples.size(), 10000u);

    // Without split, what a trace record and SEG-Y do with a long trace: tests/revisions_test.cpp.
    const bytes input = rev3::stream_of(std::vector{r});
    const run_result split_segy = run_varnock({"tape=-", "use_stdio=1", "segy=1", "split=17500"}, input);
    EXPECT_EQ(split_segy.status, 0) << split_segy.err;
    // Four pieces of each trace: the file headers, then eight traces of 17500 samples.
    EXPECT_EQ(split_segy.out.size(), 3600u + 8 * (240 + 4 * 17500));
}

TEST(rev3, split_works_for_earlier_revisions_too) {
    shot s = simple_shot({.format_code = 0x8015, .traces_per_set = 2, .samples = 70000, .extensions = 1});
    s.scan_types[0].channel_sets[0].start_time = 3;
    const bytes expected = expected_output(std::vector{s}, {.split = 30001});
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "split=30001"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected));
    EXPECT_EQ(run_varnock({"tape=-", "split=0"}).err, message("split=0 must be from 1 to 65535"));
}

// ---- What a record gets wrong ----

TEST(rev3, what_is_not_understood_is_named) {
    record r = rev3::simple_record({.traces_per_set = 2, .samples = 10});
    r.general_headers.push_back(rev3::typed_block(0x7E));
    r.traces[1].more_extensions.push_back(rev3::typed_block(0x99));
    r.scan_types[0].channel_sets[0].extensions = 2;
    r.traces[0].more_extensions.push_back(rev3::typed_block(0x41));
    r.gh3_raw = {{24, 0xFF}};  // a data size that is not the walk's
    for (const bool block_mode : {false, true}) {
        const run_result run = block_mode
                                   ? run_varnock_on_tape({"tape=-"}, rev3::tape_of(std::vector{r}, 512))
                                   : run_varnock({"tape=-", "use_stdio=1"}, rev3::stream_of(std::vector{r}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_records(run.out, rev3::expected_output(std::vector{r})));
        EXPECT_TRUE(contains(
            run.err, "general header block 4 has block type 7e, which SEG-D revision 3 does not define"))
            << run.err;
        EXPECT_TRUE(contains(run.err, "a trace header extension has block type 99")) << run.err;
        EXPECT_TRUE(contains(run.err, "general header block 3 puts the end of its traces at byte"))
            << run.err;
    }

    record unknown = r;
    unknown.format_code = 0x8059;
    unknown.traces.clear();
    const run_result refused = run_varnock({"tape=-", "use_stdio=1"}, rev3::stream_of(std::vector{unknown}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, message("Data format code: 8059 not recognized"))) << refused.err;

    record little_in_3_0 = rev3::simple_record({.format_code = 0x9058, .samples = 5});
    const run_result warned =
        run_varnock({"tape=-", "use_stdio=1"}, rev3::stream_of(std::vector{little_in_3_0}));
    EXPECT_EQ(warned.status, 0);
    EXPECT_TRUE(
        contains(warned.err, "format 9058 is a format of SEG-D revision 3.1 in a record of revision 3.0"));
    EXPECT_TRUE(same_records(warned.out, rev3::expected_output(std::vector{little_in_3_0})));
}

TEST(rev3, a_header_size_that_disagrees_with_the_header_is_told) {
    record r = rev3::simple_record({.traces_per_set = 2, .samples = 10});
    const bytes plain = rev3::header(r);
    const std::uint32_t size = static_cast<std::uint32_t>(plain.size());
    // Smaller than the header: the first trace cannot be found.
    r.gh3_raw = {{27, static_cast<std::uint8_t>((size - 32) >> 8)},
                 {28, static_cast<std::uint8_t>(size - 32)}};
    const run_result small = run_varnock({"tape=-", "use_stdio=1"}, rev3::stream_of(std::vector{r}));
    EXPECT_EQ(small.status, 1);
    EXPECT_TRUE(contains(small.err, "general header block 3 gives a header size of " +
                                        std::to_string(size - 32) + " bytes, its header blocks make " +
                                        std::to_string(size)))
        << small.err;
    EXPECT_TRUE(contains(small.err, "record 1: the first trace cannot be found")) << small.err;
    // Larger, with that many bytes after the header: the first trace is there.
    r.gh3_raw = {{27, static_cast<std::uint8_t>((size + 32) >> 8)},
                 {28, static_cast<std::uint8_t>(size + 32)}};
    r.external_headers.clear();
    bytes input = rev3::header(r);
    input.insert(input.end(), 32, 0xEE);
    for (const rev3::trace& t : r.traces) {
        const bytes tb = rev3::trace_bytes(r, t);
        input.insert(input.end(), tb.begin(), tb.end());
    }
    const run_result large = run_varnock({"tape=-", "use_stdio=1"}, input);
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_TRUE(same_records(large.out, rev3::expected_output(std::vector{r})));
}

// The input ends at each block boundary of the record in turn: never a crash, and never status 0 while a
// trace is missing.
TEST(rev3, a_record_cut_at_every_block_boundary_fails_while_traces_are_missing) {
    record r = rev3::simple_record({.format_code = 0x8038, .traces_per_set = 3, .samples = 6});
    r.trailers.resize(1);
    const bytes whole = rev3::stream_of(std::vector{r});
    const std::size_t header_end = rev3::header(r).size();
    const std::size_t trace_size = rev3::trace_bytes(r, r.traces[0]).size();
    const std::size_t data_end = header_end + 3 * trace_size;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 32; at <= header_end; at += 32) cuts.push_back(at);
    for (std::size_t at = header_end; at <= data_end; at += trace_size) cuts.push_back(at);
    cuts.push_back(header_end + 20);       // inside the first trace's extension
    cuts.push_back(header_end + 20 + 32);  // at its first sample
    cuts.push_back(data_end + 16);         // inside the trailer
    for (const std::size_t at : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(at));
        const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
        const run_result run = run_varnock({"tape=-", "use_stdio=1"}, cut);
        ASSERT_LT(run.status, 2) << run.err;  // no signal
        if (at == 32) continue;               // general header block 1 alone: nothing tells it is revision 3
        if (at < data_end) {
            EXPECT_EQ(run.status, 1) << run.err;
        } else {
            EXPECT_TRUE(contains(run.err, "the input ends inside its general trailer")) << run.err;
        }
        if (at > header_end && at < data_end) {
            const tape blocks = rev3::tape_of(std::vector{r}, 1 << 16);  // header, traces, trailer
            const bytes cut_traces(blocks[1].begin(),
                                   blocks[1].begin() + static_cast<std::ptrdiff_t>(at - header_end));
            const run_result taped = run_varnock_on_tape({"tape=-"}, {blocks[0], cut_traces, {}, {}});
            EXPECT_EQ(taped.status, 1) << taped.err;
        }
    }
}

}  // namespace

// ---- Attributes of the general header's source blocks and of the descriptors ----

namespace source_and_filters {

// Three records. The first: a position block before any source (which describes none), the first source
// (explosive, with its additional information and position block), a second source whose line, point and
// position stay unused; descriptors of binary and floating point gain, the first with filters in
// fractions of a hertz; the second set's traces at receiver positions. The second record: sentinels only,
// a source index of 0, a source position of +Inf coordinates, a receiver position whose tuple is not
// present, a filter frequency that is not a number. The third: a source whose blocks a measurement block
// ends.
std::vector<record> records() {
    record r = rev3::simple_record({.channel_sets = 2, .traces_per_set = 2, .samples = 10});
    const auto add = [&r](const auto& blocks) {
        r.general_headers.insert(r.general_headers.end(), blocks.begin(), blocks.end());
    };
    add(rev3::position_block(r.time_zero, 1, 2, 3));
    add(std::vector{rev3::text_block(0x14, "L2001"),
                    rev3::source_block({.type = 0x16,
                                        .line = 2001.5,
                                        .point = 3050.25,
                                        .index = 2,
                                        .specific = {0x01, 0x2C, 0x05, 0x07},
                                        .specific_size = {0x03, 0xE8}}),
                    rev3::typed_block(0x20)});
    add(rev3::position_block(r.time_zero, 512000.25, 4123456.75, 99.5));
    add(std::vector{rev3::source_block({.type = 0x15, .line = 7, .point = 8, .index = 3})});
    add(rev3::position_block(r.time_zero, 9, 9, 9));
    rev3::channel_set& first = r.scan_types[0].channel_sets[0];
    first.gain_control = 8;
    first.alias_filter = 206.5f;
    first.alias_slope = 72;
    first.low_cut_filter = 4.5f;
    first.low_cut_slope = 12;
    first.notch = 50;
    rev3::channel_set& second = r.scan_types[0].channel_sets[1];
    second.gain_control = 9;
    second.extensions = 4;
    for (std::size_t k = 0; k < r.traces.size(); ++k) {
        rev3::trace& t = r.traces[k];
        t.receiver_line = 1201;
        t.receiver_point = 5013 + static_cast<double>(k);
        if (t.channel_set != 2) continue;
        const auto p =
            rev3::position_block(r.time_zero, 600000.5 + static_cast<double>(k), 4100000.25, -12.75);
        t.more_extensions.assign(p.begin(), p.end());
    }

    record sentinels = rev3::simple_record({.traces_per_set = 1, .samples = 10, .file_number = 2});
    sentinels.general_headers.push_back(rev3::source_block({.line = -3, .point = 0, .index = 0}));
    const double inf = std::numeric_limits<double>::infinity();
    for (const segd_writer::block& b : rev3::position_block(0, inf, inf, inf))
        sentinels.general_headers.push_back(b);
    sentinels.scan_types[0].channel_sets[0].alias_filter = std::numeric_limits<float>::quiet_NaN();
    sentinels.scan_types[0].channel_sets[0].extensions = 4;
    auto absent = rev3::position_block(0, 5, 6, 7);
    absent[1][60 - 33] = 0;  // quality 0: the tuple is not present
    sentinels.traces[0].more_extensions.assign(absent.begin(), absent.end());

    // A measurement block ends the source's blocks: the position block after it is the measurement's.
    record measured = rev3::simple_record({.traces_per_set = 1, .samples = 10, .file_number = 3});
    measured.general_headers.push_back(rev3::source_block({.line = 5, .point = 6}));
    measured.general_headers.push_back(rev3::typed_block(0x61));
    for (const segd_writer::block& b : rev3::position_block(0, 1, 2, 3))
        measured.general_headers.push_back(b);
    return {r, sentinels, measured};
}

run_result run_in(bool tape, words parameters, const std::vector<record>& rs) {
    if (!tape) {
        parameters.insert(parameters.begin(), {"tape=-", "use_stdio=1"});
        return run_varnock(parameters, rev3::stream_of(rs));
    }
    parameters.insert(parameters.begin(), "tape=-");
    return run_varnock_on_tape(parameters, rev3::tape_of(rs, 100));
}

std::int32_t segy_field(const bytes& d, std::size_t at, int width) {
    const std::uint32_t u = big_endian(d, at, width);
    return width == 2 ? static_cast<std::int16_t>(u) : static_cast<std::int32_t>(u);
}

template <typename T>
T native_field(const bytes& d, std::size_t at) {
    T v{};
    std::memcpy(&v, &d[at], sizeof v);
    return v;
}

std::vector<std::string> lines_of(const bytes& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t c : text) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

}  // namespace source_and_filters

TEST(rev3, source_blocks_positions_gains_and_filters_reach_segy_records_and_the_header_dump_in_both_modes) {
    using namespace source_and_filters;
    const std::vector<record> rs = records();
    const std::string dump = scratch_file("rev3_dump.jsonl", {});
    for (const bool tape : {false, true}) {
        SCOPED_TRACE(tape ? "tape" : "stream");
        const run_result segy = run_in(tape, {"segy=1", "headers=" + dump}, rs);
        ASSERT_EQ(segy.status, 0) << segy.err;
        const bytes& d = segy.out;
        std::size_t at = 3600;
        for (std::size_t k = 0; k < 4; ++k, at += 240 + 40) {
            SCOPED_TRACE("trace " + std::to_string(k));
            const bool first_set = k < 2;
            // Source: the first source's point rounded at 17-20 and with its scalar at 197-202, its
            // position and elevation in centimetres.
            EXPECT_EQ(segy_field(d, at + 16, 4), 3050);
            EXPECT_EQ(segy_field(d, at + 196, 4), 305025);
            EXPECT_EQ(segy_field(d, at + 200, 2), -100);
            EXPECT_EQ(segy_field(d, at + 70, 2), -100);
            EXPECT_EQ(segy_field(d, at + 72, 4), 51200025);
            EXPECT_EQ(segy_field(d, at + 76, 4), 412345675);
            EXPECT_EQ(segy_field(d, at + 68, 2), -100);
            EXPECT_EQ(segy_field(d, at + 44, 4), 9950);
            // Receiver: the second set's position blocks.
            EXPECT_EQ(segy_field(d, at + 80, 4), first_set ? 0 : 60000050 + 100 * static_cast<int>(k));
            EXPECT_EQ(segy_field(d, at + 84, 4), first_set ? 0 : 410000025);
            EXPECT_EQ(segy_field(d, at + 40, 4), first_set ? 0 : -1275);
            EXPECT_EQ(segy_field(d, at + 192, 4), 5013 + static_cast<int>(k));
            // Gain type and filters of the trace's own descriptor, half a hertz rounded away from zero.
            EXPECT_EQ(segy_field(d, at + 118, 2), first_set ? 2 : 3);
            EXPECT_EQ(segy_field(d, at + 140, 2), first_set ? 207 : 0);
            EXPECT_EQ(segy_field(d, at + 142, 2), first_set ? 72 : 0);
            EXPECT_EQ(segy_field(d, at + 144, 2), first_set ? 50 : 0);
            EXPECT_EQ(segy_field(d, at + 148, 2), first_set ? 5 : 0);
            EXPECT_EQ(segy_field(d, at + 152, 2), first_set ? 12 : 0);
        }
        // The second record: its source point 0 is a value, its position not set, its filter 0.
        EXPECT_EQ(segy_field(d, at + 16, 4), 0);
        EXPECT_EQ(segy_field(d, at + 72, 4), 0);
        EXPECT_EQ(segy_field(d, at + 70, 2), 0);
        EXPECT_EQ(segy_field(d, at + 140, 2), 0);
        EXPECT_EQ(segy_field(d, at + 118, 2), 1);  // fixed gain
        EXPECT_EQ(at + 2 * 280, d.size());

        const std::vector<std::string> lines = lines_of(read_file(dump));
        ASSERT_EQ(lines.size(), 9u);  // a shot line and its traces, for every record
        for (const char* part :
             {"\"source_line\":2001.5", "\"source_point\":3050.25", "\"source_x\":512000.25",
              "\"source_y\":4123456.75", "\"source_elevation\":99.5"})
            EXPECT_TRUE(contains(lines[0], part)) << part << "\n" << lines[0];
        for (const char* part : {"\"source_index\":2", "\"gain_type\":2", "\"alias_filter_hz\":206.5",
                                 "\"alias_filter_slope\":72", "\"low_cut_hz\":4.5", "\"low_cut_slope\":12",
                                 "\"notch_hz\":50", "\"receiver_x\":null"})
            EXPECT_TRUE(contains(lines[1], part)) << part << "\n" << lines[1];
        for (const char* part : {"\"gain_type\":3", "\"alias_filter_hz\":0", "\"receiver_x\":600002.5",
                                 "\"receiver_y\":4100000.25", "\"receiver_elevation\":-12.75"})
            EXPECT_TRUE(contains(lines[3], part)) << part << "\n" << lines[3];
        for (const char* part :
             {"\"source_line\":-3", "\"source_point\":0", "\"source_x\":null", "\"source_elevation\":null"})
            EXPECT_TRUE(contains(lines[5], part)) << part << "\n" << lines[5];
        for (const char* part :
             {"\"source_index\":null", "\"source_x\":null", "\"receiver_x\":null", "\"alias_filter_hz\":0"})
            EXPECT_TRUE(contains(lines[6], part)) << part << "\n" << lines[6];
        EXPECT_TRUE(contains(lines[7], "\"source_line\":5,")) << lines[7];
        EXPECT_TRUE(contains(lines[7], "\"source_x\":null")) << lines[7];

        // Trace records with attributes=1 carry the same fields in native order; without it, as always.
        const run_result records = run_in(tape, {"attributes=1"}, rs);
        ASSERT_EQ(records.status, 0) << records.err;
        EXPECT_EQ(native_field<std::int32_t>(records.out, 16), 3050);
        EXPECT_EQ(native_field<std::int32_t>(records.out, 72), 51200025);
        EXPECT_EQ(native_field<std::int16_t>(records.out, 118), 2);
        EXPECT_EQ(native_field<std::int16_t>(records.out, 140), 207);
        EXPECT_EQ(native_field<std::int32_t>(records.out, 3 * 280 + 80), 60000350);
        const run_result plain = run_in(tape, {}, rs);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_TRUE(same_records(plain.out, rev3::expected_output(rs)));
        EXPECT_EQ(records.err, plain.err);
    }
}

// A sensor type names a component only on a seismic trace: a time break whose extension 1 says "vertical
// geophone" keeps trace identification code 4, in SEG-Y and in the header dump, in every revision and
// both input modes; the seismic traces beside it get 12.
TEST(rev3, a_time_break_keeps_its_own_code_whatever_its_sensor_type) {
    record r = rev3::simple_record({.traces_per_set = 2, .samples = 10, .aux_traces = 1});
    shot s = simple_shot({.traces_per_set = 2, .samples = 10, .aux_traces = 1, .extensions = 1});
    for (rev3::trace& t : r.traces) t.extension_raw[21] = 2;
    for (trace& t : s.traces) t.extension_raw[21] = 2;
    const std::string dump = scratch_file("time_break_dump.jsonl", {});
    const struct {
        const char* label;
        bytes stream;
        segd_writer::tape blocks;
    } inputs[] = {
        {"revision 3", rev3::stream_of(std::vector{r}), rev3::tape_of(std::vector{r}, 100)},
        {"revision 2", stream_of(std::vector{s}), tape_of(std::vector{s})},
    };
    for (const auto& input : inputs) {
        for (const bool tape : {false, true}) {
            SCOPED_TRACE(std::string(input.label) + (tape ? " tape" : " stream"));
            words parameters = {"tape=-", "segy=1", "aux=1", "headers=" + dump};
            if (!tape) parameters.push_back("use_stdio=1");
            const run_result run =
                tape ? run_varnock_on_tape(parameters, input.blocks) : run_varnock(parameters, input.stream);
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_EQ(run.out.size(), 3600u + 3 * (240 + 4 * 10));
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(big_endian(run.out, 3600 + k * 280 + 28, 2), k == 0 ? 4u : 12u) << "trace " << k;
            const std::vector<std::string> lines = source_and_filters::lines_of(read_file(dump));
            ASSERT_EQ(lines.size(), 4u);  // the shot and its three traces
            for (const char* part : {"\"trace_id_code\":4,", "\"sensor_type\":2,", "\"component\":null,"})
                EXPECT_TRUE(contains(lines[1], part)) << part << "\n" << lines[1];
            for (const char* part : {"\"trace_id_code\":1,", "\"component\":12,"})
                EXPECT_TRUE(contains(lines[2], part)) << part << "\n" << lines[2];
        }
    }
}
