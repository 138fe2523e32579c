// End to end: the shot loop of the built program, its window, progress and summary, and the tape: file
// marks and read errors.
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
// ---- The shot loop ----

std::vector<shot> three_shots() {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 3; ++file) {
        shots.push_back(simple_shot({.traces_per_set = 4, .samples = 20, .file_number = file, .seed = file}));
    }
    return shots;
}

TEST(shot_loop, reports_progress_and_a_summary_with_verbose) {
    const std::vector<shot> shots = three_shots();
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "verbose=1", "vblock=5"}, stream_of(shots));
    EXPECT_EQ(run.status, 0);
    const std::string expected_lines[] = {
        message("tape opened successfully"), message(" 5 traces from tape"), message(" 10 traces from tape"),
        message("3 shots (12 traces) from tape"), message("tape closed successfully")};
    std::size_t at = 0;
    for (const std::string& line : expected_lines) {
        at = run.err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " in order in\n" << run.err;
    }
}

TEST(shot_loop, writes_only_the_shots_of_the_window) {
    const std::vector<shot> shots = three_shots();
    const bytes input = stream_of(shots);
    const run_result middle =
        run_varnock({"tape=-", "use_stdio=1", "ptmin=2", "ptmax=2", "verbose=1"}, input);
    EXPECT_TRUE(same_records(middle.out, expected_output(std::vector{shots[1]})));
    EXPECT_NE(middle.err.find(message("1 shots (4 traces) from tape")), std::string::npos);

    // A header listing covers a single shot: ptmax follows ptmin.
    const run_result listing =
        run_varnock({"tape=-", "use_stdio=1", "ptmin=2", "ptmax=3", "verbose=2"}, input);
    EXPECT_EQ(listing.err.find(message("ptmax set to ptmin for verbose=2")), 0u);
    EXPECT_TRUE(same_records(listing.out, expected_output(std::vector{shots[1]})));

    const run_result none = run_varnock({"tape=-", "use_stdio=1", "ptmax=0", "verbose=1"}, input);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find(message("0 shots (0 traces) from tape")), std::string::npos);

    // Shots count from 1, whatever ptmin says.
    for (const char* ptmin : {"ptmin=-5", "ptmin=-2147483648"}) {
        const run_result early = run_varnock({"tape=-", "use_stdio=1", ptmin, "verbose=1"}, input);
        EXPECT_TRUE(same_records(early.out, expected_output(shots)));
        EXPECT_NE(early.err.find(message("3 shots (12 traces) from tape")), std::string::npos) << early.err;
    }

    // An input that ends before the window has no shots in it to report, not a negative count.
    const run_result beyond = run_varnock({"tape=-", "use_stdio=1", "ptmin=5", "verbose=1"}, input);
    EXPECT_EQ(beyond.status, 0);
    EXPECT_TRUE(beyond.out.empty());
    EXPECT_NE(beyond.err.find(message("0 shots (0 traces) from tape")), std::string::npos);
}

TEST(shot_loop, vblock_zero_prints_no_progress) {
    const run_result run =
        run_varnock({"tape=-", "use_stdio=1", "verbose=1", "vblock=0"}, stream_of(three_shots()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("traces from tape\n\nvarnock: 3 shots"), std::string::npos);
    EXPECT_EQ(run.err.find(" 1 traces from tape"), std::string::npos);
}

TEST(shot_loop,
     progress_held_for_standard_error_goes_out_before_the_program_waits_and_when_a_signal_ends_it) {
    const std::vector<shot> shots = three_shots();
    const bytes first = shot_stream(shots[0]);
    const bytes rest = stream_of(std::vector{shots[1], shots[2]});
    const words all{"tape=-", "use_stdio=1", "verbose=1", "vblock=2"};
    const std::string awaited = message(" 4 traces from tape");
    const std::string opened = message("tape opened successfully");

    // Standard error is a pipe of its own: the messages are held, and go out before the next read waits.
    const paused_run waited = run_varnock_paused(all, first, awaited, rest);
    EXPECT_EQ(waited.messages_while_waiting.find(opened), 0u) << waited.messages_while_waiting;
    EXPECT_NE(waited.messages_while_waiting.find(awaited), std::string::npos)
        << waited.messages_while_waiting;
    EXPECT_EQ(waited.run.status, 0);
    EXPECT_NE(
        waited.run.err.find(message("3 shots (12 traces) from tape") + message("tape closed successfully")),
        std::string::npos)
        << waited.run.err;
    EXPECT_TRUE(same_records(waited.run.out, expected_output(shots)));

    for (const int signal_number : {SIGINT, SIGTERM}) {
        // A signal ignored here (SIGINT, for a test run in the background) is ignored by the program too.
        struct sigaction inherited {};
        sigaction(signal_number, nullptr, &inherited);
        if (inherited.sa_handler == SIG_IGN) continue;
        const paused_run ended = run_varnock_paused(all, first, awaited, rest, signal_number);
        EXPECT_EQ(ended.run.status, 128 + signal_number);
        EXPECT_EQ(ended.run.err.find(opened), 0u) << ended.run.err;
        EXPECT_TRUE(ended.run.err.ends_with('\n')) << "only whole lines";
    }
}

TEST(tape, a_shot_without_its_file_mark_loses_the_block_read_in_its_place) {
    const std::vector<shot> shots = three_shots();
    tape blocks = tape_of(shots);
    const std::size_t first_file_mark = 1 + shots[0].traces.size();
    ASSERT_TRUE(blocks.at(first_file_mark).empty());
    blocks.erase(blocks.begin() + first_file_mark);
    const run_result run = run_varnock_on_tape({"tape=-"}, blocks);
    // Shot 2's header record went in the file mark's place; its first trace block is no header record.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(message("not at EOF as should be!")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Error with length of first record"), std::string::npos) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{shots[0]})));
}

TEST(tape, a_shot_file_with_too_few_traces_ends_at_its_file_mark) {
    std::vector<shot> shots = three_shots();
    tape blocks = tape_of(shots);
    blocks.erase(blocks.begin() + 4);  // the last trace of shot 1
    shots[0].traces.pop_back();
    const run_result run = run_varnock_on_tape({"tape=-"}, blocks);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_records(run.out, expected_output(shots)));
}

TEST(tape, read_errors_are_tolerated_up_to_errmax_in_a_row) {
    const std::vector<shot> shots = three_shots();
    // A drive that fails on a block moves past it: the block is lost.
    auto with_failures = [&](std::vector<std::size_t> failing) {
        return tape_file_failing(tape_of(shots), failing);
    };

    // The default errmax of 0 makes the first failure fatal.
    const run_result fatal = run_varnock_scripted({"tape=-", "verbose=1"}, with_failures({2}));
    EXPECT_EQ(fatal.status, 1);
    EXPECT_NE(fatal.err.find(message("tape read error on trace 1") + message("exceeded maximum io errors")),
              std::string::npos)
        << fatal.err;

    // Tolerated failures leave the trace to the buffer's old contents: a record without samples.
    const run_result apart = run_varnock_scripted({"tape=-", "errmax=1"}, with_failures({2, 4}));
    EXPECT_EQ(apart.status, 0) << apart.err;
    const bytes tail = expected_output(std::vector{shots[1], shots[2]});
    ASSERT_GE(apart.out.size(), tail.size());
    EXPECT_TRUE(same_records(bytes(apart.out.end() - tail.size(), apart.out.end()), tail));

    const run_result in_a_row = run_varnock_scripted({"tape=-", "errmax=1"}, with_failures({2, 3}));
    EXPECT_EQ(in_a_row.status, 1);
    EXPECT_NE(in_a_row.err.find(message("exceeded maximum io errors")), std::string::npos);

    // A failed read of a shot's header record leaves no header record to check.
    const run_result header = run_varnock_scripted({"tape=-", "errmax=3", "verbose=1"}, with_failures({0}));
    EXPECT_EQ(header.status, 1);
    EXPECT_NE(header.err.find(message("tape read error on header block from shot 1")), std::string::npos);
    EXPECT_NE(header.err.find("first record = -1 bytes"), std::string::npos) << header.err;
}

TEST(tape, a_drive_whose_every_read_fails_ends_the_run) {
    // A directory on standard input makes every read fail.
    const int directory = open("/", O_RDONLY);
    const run_result run = run_varnock_on({"tape=-", "verbose=1"}, directory);
    close(directory);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message("tape opened successfully") +
                           message("tape read error on header block from shot 1") +
                           message("exceeded maximum io errors"));
}

}  // namespace
