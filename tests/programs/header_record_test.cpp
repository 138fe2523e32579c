// End to end: what the header record of a shot decides for its traces, in the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;
// ---- The header record of a shot ----

TEST(header_record, takes_the_sample_count_from_the_record_length) {
    // R = 5 units of 102.4 ms at 2 ms: 5 * 16384 / 320 + 1 = 257 samples.
    const shot s = counted_by_record_length(257, 5);
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "verbose=1"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(message("nsamp_hdr1=257\n")), std::string::npos) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
}

TEST(header_record, general_header_block_2_of_revision_1_replaces_counts_recorded_as_all_ones) {
    std::vector<shot> shots{
        simple_shot({.traces_per_set = 2, .samples = 30, .escapes = true, .file_number = 70000})};
    ASSERT_EQ(shots[0].headers, header_layout::block_2);
    const run_result stream = run_varnock({"tape=-", "use_stdio=1", "verbose=1"}, stream_of(shots));
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_NE(stream.err.find(message("nsamp_hdr2=30\n")), std::string::npos) << stream.err;
    EXPECT_TRUE(same_records(stream.out, expected_output(shots)));
    const run_result block = run_varnock_on_tape({"tape=-"}, tape_of(shots));
    EXPECT_EQ(block.status, 0) << block.err;
    EXPECT_TRUE(same_records(block.out, expected_output(shots)));

    // Of another revision, block 2 is not applied: the channel sets stay at 165 and the record is too short.
    shots[0].revision = {2, 0};
    const run_result revision_2 = run_varnock_on_tape({"tape=-"}, tape_of(shots));
    EXPECT_EQ(revision_2.status, 1);
    EXPECT_NE(revision_2.err.find("n_cs=165"), std::string::npos) << revision_2.err;
}

TEST(header_record, two_digit_years_fall_in_the_century_that_pivot_year_gives) {
    std::vector<shot> shots;
    for (const unsigned year : {0u, 29u, 30u, 99u}) {
        shots.push_back(simple_shot({.samples = 4, .file_number = year + 1}));
        shots.back().year = year;
    }
    for (const int pivot : {30, 0, 100}) {
        SCOPED_TRACE(pivot);
        const run_result run =
            run_varnock({"tape=-", "use_stdio=1", "pivot_year=" + std::to_string(pivot)}, stream_of(shots));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_records(run.out, expected_output(shots, {.pivot_year = pivot})));
    }
    // 29 is in the 2000s and 30 in the 1900s by default.
    const std::vector<expected_trace> by_default = expected_traces(shots[1]);
    EXPECT_EQ(by_default[0].year_recorded, 2029);
    EXPECT_EQ(expected_traces(shots[2])[0].year_recorded, 1930);
}

TEST(header_record, in_block_mode_must_be_as_long_as_its_counts) {
    tape blocks = shot_tape(simple_shot({}));
    blocks[0].resize(blocks[0].size() + 32);
    const run_result run = run_varnock_on_tape({"tape=-"}, blocks);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        message("Error with length of first record\n\t... first record = 96 bytes differs from ((1 + n_gh + "
                "n_str * (n_cs + n_sk) + n_ec + n_ex) * 32)\n\t    with n_gh=0, n_str=1, n_cs=1, n_sk=0, "
                "n_ec=0, n_ex=0\n"));
}

TEST(header_record, a_sercel_record_switches_the_run_to_twos_complement_for_good) {
    // One's complement before the first Sercel record, two's complement after it for good. Each record's
    // own header decides whether it has the SN358 extension: one of another manufacturer after an SN358
    // record is read by its own counts (here the same 64 bytes as blocks 2 and 3), and one of manufacturer
    // 13 with other counts as a plain record.
    std::vector<shot> shots{
        simple_shot({.format_code = 0x8015, .traces_per_set = 2, .samples = 40, .seed = 1}),
        simple_shot({.format_code = 0x8015,
                     .traces_per_set = 2,
                     .samples = 40,
                     .headers = header_layout::sn358,
                     .seed = 2}),
        simple_shot({.format_code = 0x8015,
                     .traces_per_set = 2,
                     .samples = 40,
                     .headers = header_layout::sn358,
                     .seed = 3}),
        simple_shot({.format_code = 0x8024, .traces_per_set = 2, .samples = 40, .seed = 4})};
    shots[2].gh1_raw[17] = 0x20;
    shots[3].manufacturer_code = 0x13;
    shots[2].sercel = shots[3].sercel = true;
    for (shot& s : shots) {
        for (trace& t : s.traces) {
            for (double& v : t.samples) v = -std::abs(v) - 1;  // negatives tell the two complements apart
        }
    }
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "verbose=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(shots)));
    // The extension gives a record length of 0.1 s: 51 samples at 2 ms.
    EXPECT_NE(run.err.find(message("nsamp_hdr358=51\n")), std::string::npos) << run.err;
}

// A record of another maker after an SN358 record has the header its own counts give: read as the
// extension, its general header block 2 and first channel set descriptor would be lost with its traces.
TEST(header_record, a_record_after_an_sn358_record_is_read_by_its_own_counts_in_both_modes) {
    std::vector<shot> shots{
        simple_shot({.traces_per_set = 2, .samples = 40, .headers = header_layout::sn358, .seed = 1}),
        simple_shot({.channel_sets = 2, .traces_per_set = 2, .samples = 40, .trailers = 1, .seed = 2})};
    shots[1].sercel = true;
    const run_result stream = run_varnock({"tape=-", "use_stdio=1"}, stream_of(shots));
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_TRUE(same_records(stream.out, expected_output(shots)));
    const run_result block = run_varnock_on_tape({"tape=-"}, tape_of(shots));
    EXPECT_EQ(block.status, 0) << block.err;
    EXPECT_TRUE(same_records(block.out, expected_output(shots)));
}

TEST(header_record, descale_multipliers_scale_traces_with_gain) {
    // Exponent 3 (x 8) from bytes 7-8 = 00 0C; the high-order byte is byte 8 until a Sercel record is seen.
    std::vector<shot> shots{simple_shot({.traces_per_set = 2, .samples = 10})};
    shots[0].scan_types[0].channel_sets[0].descale_multiplier = {0x00, 0x0C};
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "gain=1", "verbose=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(message("Multiplier value for channel set 0 of scan type 0 is : 8.000e+00")),
              std::string::npos)
        << run.err;
    std::vector<expected_trace> traces = expected_traces(shots[0]);
    bytes scaled;
    for (expected_trace& t : traces) {
        for (float& v : t.samples) v *= 8;
        const bytes record = trace_record(t);
        scaled.insert(scaled.end(), record.begin(), record.end());
    }
    EXPECT_TRUE(same_records(run.out, scaled));
    EXPECT_TRUE(
        same_records(run_varnock({"tape=-", "use_stdio=1"}, stream_of(shots)).out, expected_output(shots)));
}

TEST(header_record, after_a_sercel_record_byte_7_of_a_descale_multiplier_is_its_high_order_byte) {
    std::vector<shot> shots{simple_shot({.samples = 10, .headers = header_layout::sn358, .seed = 1}),
                            simple_shot({.samples = 10, .headers = header_layout::sn358, .seed = 2})};
    shots[1].scan_types[0].channel_sets[0].descale_multiplier = {0x0C, 0x00};
    std::vector<expected_trace> traces = expected_traces(shots[0]);
    for (expected_trace t : expected_traces(shots[1])) {
        for (float& v : t.samples) v *= 8;
        traces.push_back(t);
    }
    bytes expected;
    for (const expected_trace& t : traces) {
        const bytes record = trace_record(t);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "gain=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected));
}

TEST(header_record, tables_grow_for_a_later_shot_with_more_channel_sets_and_scan_types) {
    std::vector<shot> shots{simple_shot({.channel_sets = 1, .traces_per_set = 2, .samples = 12, .seed = 1}),
                            simple_shot({.channel_sets = 3, .traces_per_set = 2, .samples = 12, .seed = 2})};
    // A third shot of two scan types of three channel sets each.
    shot two_scan_types = simple_shot({.channel_sets = 3, .traces_per_set = 2, .samples = 12, .seed = 3});
    two_scan_types.scan_types.push_back(two_scan_types.scan_types[0]);
    const std::size_t per_scan_type = two_scan_types.traces.size();
    for (std::size_t k = 0; k < per_scan_type; ++k) {
        trace t = two_scan_types.traces[k];
        t.scan_type = 2;
        two_scan_types.traces.push_back(t);
    }
    shots.push_back(two_scan_types);
    for (const run_result& run : {run_varnock({"tape=-", "use_stdio=1", "gain=1"}, stream_of(shots)),
                                  run_varnock_on_tape({"tape=-", "gain=1"}, tape_of(shots))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_records(run.out, expected_output(shots)));
    }
}

TEST(header_record, verbose_2_lists_every_block_in_the_order_read) {
    shot s = simple_shot({.traces_per_set = 1, .samples = 4, .trailers = 1});
    s.external_headers.resize(2);
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "verbose=2"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    const char* banners[] = {"segd_general_header_1 (32 bytes)",   "segd_general_header_2 (32 bytes)",
                             "segd_channel_set_header (32 bytes)", "segd_external_header (32 bytes)",
                             "segd_external_header (32 bytes)",    "there are 1 channels",
                             "segd_dem_trace_header (20 bytes)",   "segd_general_traler (32 bytes)"};
    std::size_t at = 0;
    for (const char* banner : banners) {
        at = run.err.find(banner, at);
        ASSERT_NE(at, std::string::npos) << banner << " in order in\n" << run.err;
        ++at;
    }
}

}  // namespace
