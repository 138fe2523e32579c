// End to end: the traces of a shot in the built program: sample counts, identification codes, what is
// written and what is skipped.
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
// ---- Traces ----

TEST(traces, ns_gives_stream_mode_the_count_the_headers_do_not) {
    // The record length is 0 as well, so no header gives a count, and a stream has no block
    // lengths to take it from. Only ns=64 is left.
    const shot s = counted_by_record_length(64, 0);
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "ns=64"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
}

TEST(traces, in_block_mode_the_block_length_wins_over_ns) {
    // The blocks hold 101 samples per trace while ns says 50; the expected output keeps all 101.
    const shot s = simple_shot({.traces_per_set = 2, .samples = 101});
    const run_result run = run_varnock_on_tape({"tape=-", "ns=50"}, shot_tape(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
    const std::string inconsistent =
        message("Tape read length for trace 1 inconsistent with trace length computed from header(s)\n");
    // Searched for rather than compared whole, so other messages may stand beside it.
    EXPECT_NE(run.err.find(inconsistent), std::string::npos) << run.err;
}

TEST(traces, the_first_extension_gives_the_trace_its_count) {
    shot s = simple_shot({.traces_per_set = 2, .samples = 101});
    s.traces[1].extensions = 2;
    // The trace now holds 50 samples while the headers still lead to 101, which is the mismatch
    // the message reports.
    s.traces[1].samples.resize(50);
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
    // Printed for every extension block, whatever verbose is.
    const std::string extension = message("segd_dem_trace_header.the = 2");
    const std::string mismatch = message("Demux trace header nsamp 101 != Demux trace header nsamp 50\n");
    // The pair appears twice, once for each of the trace's two extension blocks. Equality also
    // shows that nothing else was printed.
    EXPECT_EQ(run.err, extension + mismatch + extension + mismatch);
}

TEST(traces, channel_types_give_trace_identification_codes_and_aux_decides_what_is_written) {
    shot s = simple_shot({.traces_per_set = 1, .samples = 8, .aux_traces = 1, .aux_channel_type = 0x90});
    s.scan_types[0].channel_sets.push_back(
        {.end_time = s.scan_types[0].channel_sets[0].end_time, .channels = 1, .channel_type = 0x11});
    trace odd = s.traces.back();
    // Assigns the copied trace to the channel set just added, whose type 0x11 is unknown.
    odd.channel_set = 3;
    s.traces.push_back(odd);
    const run_result seismic_only = run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s));
    EXPECT_TRUE(same_records(seismic_only.out, expected_output(std::vector{s})));
    // The unknown type is reported, in hexadecimal, even though its trace is not written without
    // aux=1.
    EXPECT_EQ(seismic_only.err, message("channel type 11 unknown"));

    const run_result all = run_varnock({"tape=-", "use_stdio=1", "aux=1"}, shot_stream(s));
    EXPECT_TRUE(same_records(all.out, expected_output(std::vector{s}, {.aux = true})));
}

TEST(traces, every_channel_type_gives_its_trace_identification_code) {
    const struct {
        std::uint8_t channel_type;
        std::int16_t trace_id_code;
    } codes[] = {{0x00, 3}, {0x10, 1}, {0x20, 4}, {0x30, 5}, {0x40, 8}, {0x50, 7}, {0x60, 3},
                 {0x70, 3}, {0x80, 3}, {0x90, 3}, {0xC0, 3}, {0xA0, 3}, {0x11, 3}};
    constexpr unsigned samples = 4;
    // One channel set for each row of the table, so record k of the output belongs to codes[k].
    shot s = simple_shot({.channel_sets = std::size(codes), .samples = samples});
    for (std::size_t k = 0; k < std::size(codes); ++k) {
        s.scan_types[0].channel_sets[k].channel_type = codes[k].channel_type;
    }
    // Types 0xA0 and 0x11 still get code 3, but with a message each, in the order of the table.
    const std::string unknown = message("channel type a0 unknown") + message("channel type 11 unknown");
    for (const run_result& run : {run_varnock({"tape=-", "use_stdio=1", "aux=1"}, shot_stream(s)),
                                  run_varnock_on_tape({"tape=-", "aux=1"}, shot_tape(s))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, unknown);
        constexpr std::size_t record_size = 240 + 4 * samples;
        // Each record takes 240 + 4 * 4 = 256 bytes, so 13 codes make 3328. The test must stop on
        // another size, as the loop below indexes into the output.
        ASSERT_EQ(run.out.size(), std::size(codes) * record_size);
        for (std::size_t k = 0; k < std::size(codes); ++k) {
            std::int16_t code;
            // Offset 28 is bytes 29-30 of the trace header, read in native byte order.
            std::memcpy(&code, &run.out[k * record_size + 28], sizeof code);
            EXPECT_EQ(code, codes[k].trace_id_code) << std::hex << int{codes[k].channel_type};
        }
    }
}

TEST(traces, subscans_without_a_duration_scale_the_shots_count_alike_for_every_trace) {
    // 257 samples from R; two samples per base scan interval give every trace (257 - 1) * 2 + 1.
    shot s = counted_by_record_length(513, 5);
    // The high four bits hold a power of two: 1 there means 2 samples per base scan interval,
    // which turns 257 into 513, the number the traces hold.
    s.scan_types[0].channel_sets[0].sample_channel_gain = 0x10;
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
}

TEST(traces, a_trace_without_a_channel_set_descriptor_is_skipped_and_the_rest_converted) {
    shot s = simple_shot({.traces_per_set = 4, .samples = 16});
    s.traces[1].header_raw[4] = 0x05;  // channel set 5 of a shot that has one
    shot without = s;
    // The expected output comes from a copy without the bad trace, so the other three must appear
    // unchanged and in order.
    without.traces.erase(without.traces.begin() + 1);
    const std::string skipped =
        message("trace 2: scan type 1, channel set 5 has no channel set descriptor; trace skipped");
    // In a stream the program has to read past the skipped trace's samples as well, or the traces
    // after it would be read out of step.
    for (const run_result& run : {run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s)),
                                  run_varnock_on_tape({"tape=-"}, shot_tape(s))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, skipped);
        EXPECT_TRUE(same_records(run.out, expected_output(std::vector{without})));
    }
}

TEST(traces, a_stream_cut_inside_the_samples_still_writes_the_trace) {
    const shot s = simple_shot({.traces_per_set = 3, .samples = 100});
    bytes input = shot_stream(s);
    // Removes the last 10 bytes, all of them in the samples of trace 3.
    input.resize(input.size() - 10);
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, input);
    // The run counts as failed although it writes all three records: trace 3 is reported as not
    // converted, and the record as ending after 2 traces.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, message("trace 3: the input ends inside this trace; its missing bytes read as 0xFF") +
                           message("record 1: the input ends after 2 of its 3 traces") +
                           message("1 traces not converted: the messages above tell which"));
    const bytes expected = expected_output(std::vector{s});
    // The sizes must match before std::equal, which takes no end for the second range. Output
    // samples take 4 bytes, so the 12 bytes left out are the last three samples, as far as 10
    // missing bytes can reach.
    ASSERT_EQ(run.out.size(), expected.size());
    // The missing bytes read as 0xFF: the last samples differ, all before them are as written.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 12, run.out.begin()));
}

}  // namespace
