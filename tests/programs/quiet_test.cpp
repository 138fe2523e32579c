// quiet=1 on the built program: the trace header extension line of every trace goes out once, then its
// count at the end of the run, in both input modes; a failure still ends with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segdgen/segd_writer.hpp"
#include "tests/test_support.hpp"

namespace {

using namespace segd_writer;

// Each of the two shots holds three traces with one header extension apiece, so a full run reports
// the same extension line six times, and both tests rest on that number. The first test sends the
// shots through stream and block mode and compares runs without quiet=1, with it, and with it
// switched off again. The second spoils the format code of the second shot, so that the run stops
// after the first shot's traces, and checks the whole error text.
std::vector<shot> two_shots_with_extensions() {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 2; ++file) {
        shots.push_back(
            simple_shot({.traces_per_set = 3, .samples = 50, .extensions = 1, .file_number = file}));
    }
    return shots;
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int k = 0; k < times; ++k) all += text;
    return all;
}

TEST(quiet, each_message_text_goes_out_once_and_its_repeats_are_counted_at_the_end) {
    const std::vector<shot> shots = two_shots_with_extensions();
    const std::string extension = message("segd_dem_trace_header.the = 1");
    struct mode_case {
        const char* mode;
        // A plain function pointer can hold both lambdas because neither captures anything.
        run_result (*run)(const std::vector<std::string>& words, const std::vector<shot>& shots);
    };
    const mode_case modes[] = {
        {"stream",
         [](const std::vector<std::string>& words, const std::vector<shot>& s) {
             std::vector<std::string> all{"tape=-", "use_stdio=1"};
             all.insert(all.end(), words.begin(), words.end());
             return run_varnock(all, stream_of(s));
         }},
        {"block",
         [](const std::vector<std::string>& words, const std::vector<shot>& s) {
             std::vector<std::string> all{"tape=-"};
             all.insert(all.end(), words.begin(), words.end());
             return run_varnock_on_tape(all, tape_of(s));
         }},
    };
    for (const mode_case& m : modes) {
        SCOPED_TRACE(m.mode);
        const run_result every = m.run({}, shots);
        const run_result quiet = m.run({"quiet=1"}, shots);
        // The later word wins: quiet=0 after quiet=1 brings every line back.
        const run_result quiet_off = m.run({"quiet=1", "quiet=0"}, shots);
        EXPECT_EQ(every.status, 0);
        // 2 shots x 3 traces x 1 extension = 6 lines.
        EXPECT_EQ(every.err, repeated(extension, 6));
        EXPECT_EQ(quiet.status, 0);
        // Equal output shows that quiet=1 changes the messages and leaves the traces alone.
        EXPECT_EQ(quiet.out, every.out);
        // The first of the 6 lines goes out as usual, which leaves 5 repeats to count.
        EXPECT_EQ(quiet.err, extension + message("segd_dem_trace_header.the = 1 repeated 5 times"));
        EXPECT_EQ(quiet_off.err, every.err);
        // The counts come before the summary of the run.
        const run_result summary = m.run({"quiet=1", "verbose=1", "vblock=0"}, shots);
        const std::size_t counted =
            summary.err.find(message("segd_dem_trace_header.the = 1 repeated 5 times"));
        EXPECT_NE(counted, std::string::npos) << summary.err;
        EXPECT_GT(summary.err.find(message("2 shots (6 traces) from tape")), counted) << summary.err;
    }
}

TEST(quiet, a_failure_gives_the_counts_first_and_its_reason_last) {
    std::vector<shot> shots = two_shots_with_extensions();
    shots[1].gh1_raw[3] = 0x00;  // a multiplexed format code (bytes 3-4) in the second shot
    shots[1].gh1_raw[4] = 0x58;
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "quiet=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 1);
    const std::string extension = message("segd_dem_trace_header.the = 1");
    // The first shot gives 3 lines: one printed and 2 counted. Comparing the whole text also fixes
    // the order and rules out further messages.
    EXPECT_EQ(run.err, extension + message("segd_dem_trace_header.the = 1 repeated 2 times") +
                           message("Format 0058 (32 bit IEEE multiplexed) not yet implemented"));
}

}  // namespace
