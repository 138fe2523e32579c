// End to end: the built program converting SEG-D from a pipe (stream mode) and from an emulated tape drive
// (block mode), checked byte for byte against the trace records the SEG-D writer says it must write.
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

// Two shots of one format with a seismic and an auxiliary channel set, extensions and trailers.
std::vector<shot> two_shots(std::uint16_t format_code) {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 2; ++file) {
        // The shots differ in extensions (0 and 1), trailers (1 and 2), file number (1001 and
        // 1002) and seed, so a count carried over from shot 1 would spoil the records of shot 2.
        shots.push_back(simple_shot({.format_code = format_code,
                                     .channel_sets = 2,
                                     .traces_per_set = 3,
                                     .samples = 101,
                                     .aux_traces = 2,
                                     .extensions = file == 2 ? 1u : 0u,
                                     .trailers = file,
                                     .file_number = 1000 + file,
                                     .seed = file}));
    }
    return shots;
}

// Names each test after its format code, so 0x8058 would show as f8058. Four hexadecimal digits
// are the most a 16-bit code needs, which with the letter and the final null takes 6 of the 8
// bytes.
std::string format_name(const testing::TestParamInfo<std::uint16_t>& info) {
    char name[8];
    std::snprintf(name, sizeof name, "f%04x", info.param);
    return name;
}

// The parameter is the format code handed to two_shots; each TEST_P below runs once for each code
// in demultiplexed_formats.
class every_format : public testing::TestWithParam<std::uint16_t> {};

// Without aux=1 the auxiliary traces are left out of the output, but a stream has no block
// boundaries: their bytes, the extensions and the trailers must be measured exactly for the next
// trace or shot to be found.
TEST_P(every_format, stream_mode_writes_the_seismic_records_of_every_shot) {
    const std::vector<shot> shots = two_shots(GetParam());
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(shots)));
}

// The shots are the same as in the stream test, now cut into tape blocks. aux=1 is given to the
// program and to the expectation alike, so the two auxiliary traces of each shot are checked as
// well.
TEST_P(every_format, block_mode_on_a_tape_writes_the_same_records_with_aux_traces) {
    const std::vector<shot> shots = two_shots(GetParam());
    const run_result run = run_varnock_on_tape({"tape=-", "aux=1"}, tape_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(shots, {.aux = true})));
}

INSTANTIATE_TEST_SUITE_P(demultiplexed, every_format, testing::ValuesIn(demultiplexed_formats), format_name);

TEST(varnock, reads_a_disk_file_by_name_in_both_modes) {
    const std::vector<shot> shots = two_shots(0x8036);
    const std::string path = scratch_file("two_shots.segd", stream_of(shots));
    const run_result stream = run_varnock({"tape=" + path, "use_stdio=1"});
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_TRUE(same_records(stream.out, expected_output(shots)));

    // A disk file read in block mode gives one read for the whole of it: no shot header record is that long.
    const run_result block = run_varnock({"tape=" + path, "buff=1"});
    EXPECT_EQ(block.status, 1);
    EXPECT_NE(block.err.find("Error with length of first record"), std::string::npos) << block.err;
}

// ---- Run set-up ----

// A pseudo-terminal: its master end stays open for the rest of the test program.
int open_terminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program, here
    // and in the open of the other end below.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The other end can be opened only after grantpt and unlockpt have set its access rights and
    // released its lock. The master descriptor is not returned; closing it would hang up the
    // terminal that the caller gets.
    grantpt(master);
    unlockpt(master);
    return open(ptsname(master), O_RDWR | O_NOCTTY);
}

// One kind of standard output that the program must turn down. It is opened through a function so
// that each descriptor exists just for its own run.
struct output_refusal {
    // Names the case when an expectation fails; the program never sees it.
    const char* output;
    std::function<int()> open_output;  // the descriptor standard output gets, -1 for a closed one
    const char* message;
};

TEST(start_up, refuses_an_output_that_cannot_take_trace_records_before_reading_parameters) {
    // A directory can be opened only for reading, hence O_RDONLY. The last two cases share one
    // message, since neither a closed descriptor nor a character device counts as a usable file
    // type.
    const output_refusal refusals[] = {
        {"a terminal", open_terminal, "stdout can't be tty"},
        {"a directory", [] { return open("/", O_RDONLY); }, "stdout must be a file, not a directory"},
        {"a closed descriptor", [] { return -1; }, "stdout is illegal filetype"},
        {"a character device", [] { return open("/dev/urandom", O_WRONLY); }, "stdout is illegal filetype"},
    };
    for (const output_refusal& refusal : refusals) {
        const int fd = refusal.open_output();
        // No tape= word: the output is refused before the parameters are read.
        const int no_input = open("/dev/null", O_RDONLY);
        const run_result run = run_varnock_on({"verbose=1"}, no_input, fd);
        close(no_input);
        // The closed-descriptor case returns -1 and leaves nothing to close here.
        if (fd >= 0) close(fd);
        EXPECT_EQ(run.status, 1) << refusal.output;
        // The whole of standard error is compared. Had the parameters been read first, the message
        // about the missing tape= would stand here instead.
        EXPECT_EQ(run.err, message(refusal.message)) << refusal.output;
    }
}

TEST(start_up, called_without_words_at_a_terminal_pages_its_text_and_fails) {
    setenv("PAGER", "cat", 1);  // the pager's output goes to standard error
    const int terminal = open_terminal();
    // The terminal serves as input and output at once, and the word list is empty. That is the
    // call that brings up the program's text instead of a conversion.
    const run_result run = run_varnock_on({}, terminal, terminal);
    close(terminal);
    unsetenv("PAGER");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, golden("selfdoc.txt"));
}

TEST(start_up, the_readme_quotes_the_self_documentation_as_the_program_pages_it) {
    const bytes text = read_file(std::string(VARNOCK_SOURCE_DIR) + "/README.md");
    const std::string readme(text.begin(), text.end());
    // The newlines around the heading tie the match to a whole line, so a mention of the title
    // within a sentence is not taken for the section.
    const std::size_t section = readme.find("\n## Self-documentation\n");
    ASSERT_NE(section, std::string::npos);
    const std::string fence = "\n```\n";
    const std::size_t first = readme.find(fence, section);
    ASSERT_NE(first, std::string::npos);
    const std::size_t begin = first + fence.size();
    // The closing fence is sought without a newline in front of it, so the line end of the last
    // quoted line stays inside the substring and is compared too. Each search is asserted first,
    // because adding to or measuring from npos would give a meaningless range.
    const std::size_t end = readme.find("```\n", begin);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(begin, end - begin), golden("selfdoc.txt"));
}

// The two modes open the tape by different routes and word the failure differently: stream mode
// names the path, and block mode gives the system's reason. Each message is compared whole, so
// nothing may be printed before or after it.
TEST(start_up, needs_a_tape_it_can_open) {
    EXPECT_EQ(run_varnock({"verbose=1"}).err, message("must specify tape="));
    const run_result stream = run_varnock({"tape=/nonexistent/line.segd", "use_stdio=1"});
    EXPECT_EQ(stream.status, 1);
    EXPECT_EQ(stream.err, message("Unable to open tape /nonexistent/line.segd\n"));
    const run_result block = run_varnock({"tape=/nonexistent/line.segd"});
    EXPECT_EQ(block.status, 1);
    EXPECT_EQ(block.err, message("syscalls: eopen: open failed (No such file or directory)"));
}

// A directory can be opened for reading but not read, so the failure comes after the successful
// open. The summary of 0 shots is still printed, and the last message and the status are what tell
// this run from an empty tape.
TEST(start_up, a_stream_that_cannot_be_read_is_a_failure_not_an_empty_tape) {
    const run_result run = run_varnock({"tape=/", "use_stdio=1", "verbose=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message("tape opened successfully") + message("0 shots (0 traces) from tape") +
                           message("read of tape / failed (Is a directory)"));
}

TEST(start_up, takes_the_mode_from_use_stdio_before_buff) {
    const std::vector<shot> shots = two_shots(0x8058);
    const bytes input = stream_of(shots);
    // Block mode reads a pipe in chunks, none of which is a header record: only stream mode converts it.
    for (const words& mode : {words{"use_stdio=1"}, words{"use_stdio=7", "buff=1"}, words{"buff=0"}}) {
        words all{"tape=-"};
        all.insert(all.end(), mode.begin(), mode.end());
        const run_result run = run_varnock(all, input);
        EXPECT_EQ(run.status, 0) << mode[0] << run.err;
        EXPECT_TRUE(same_records(run.out, expected_output(shots))) << mode[0];
    }
    // With neither word the run is in block mode. use_stdio=0 also selects block mode over buff=0,
    // which on its own selected stream mode above.
    for (const words& mode : {words{}, words{"use_stdio=0", "buff=0"}}) {
        words all{"tape=-"};
        all.insert(all.end(), mode.begin(), mode.end());
        const run_result run = run_varnock(all, input);
        // The first entry is an empty list, so mode[0] cannot serve as the label here; the error
        // text does.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("Error with length of first record"), std::string::npos) << run.err;
    }
}

TEST(output, a_failed_write_of_trace_records_ends_the_run_with_status_1) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);  // nobody reads; the test ignores SIGPIPE, and so does the program it starts
    // Two records of 240 + 4 * 10 bytes make 560 in all, so the loss may show as late as the last
    // flush. The test with 3.2 MB of records covers a loss during the run.
    const shot s = simple_shot({.traces_per_set = 2, .samples = 10});
    const std::string path = scratch_file("unread.segd", shot_stream(s));
    const run_result run = run_varnock_on({"tape=" + path, "use_stdio=1"}, STDIN_FILENO, pipe_ends[1]);
    close(pipe_ends[1]);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message("write of trace records to standard output failed (Broken pipe)"));
}

// Files written by this process and its children are limited to `bytes` while it lives; a write past the
// limit fails with EFBIG instead of raising SIGXFSZ, as on a full disk.
struct file_size_limit {
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit
        // again, so lowering that one too would keep the destructor from restoring it.
        const rlimit limit{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across exec, so the program started meanwhile gets EFBIG
        // from its write instead of being killed.
        signal(SIGXFSZ, SIG_IGN);
    }
    // Puts back the soft and hard limits read by the constructor, and the default action of
    // SIGXFSZ rather than whatever was set before.
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_DFL);
    }
    rlimit saved;
};

// One way to lose the output, together with the system's text for it, which must appear in
// brackets in the program's last message.
struct lost_output {
    const char* label;
    std::function<int()> open_output;  // the descriptor standard output gets
    rlim_t file_limit;                 // RLIM_INFINITY for none
    const char* reason;
};

TEST(output, a_lost_write_of_trace_records_never_ends_in_success) {
    // 3.2 MB of records: the buffer goes out during the run, not only at its end.
    const shot s = simple_shot({.channel_sets = 2, .traces_per_set = 100, .samples = 4000});
    // The input is written here, before a limit is in force: its 800000 samples take more than the
    // 100000 bytes allowed in the full-disk case.
    const std::string input = scratch_file("lost_output.segd", shot_stream(s));
    const tape blocks = shot_tape(s);
    // The third case stops inside the records: 100000 bytes hold six of 240 + 4 * 4000 = 16240
    // bytes, 97440 in all, and part of the seventh. The first two cases have no limit and fail at
    // the first write.
    const lost_output outputs[] = {
        {"standard output opened read-only",
         [] { return open(scratch_file("read_only.out", {}).c_str(), O_RDONLY); }, RLIM_INFINITY,
         "Bad file descriptor"},
        {"a pipe nobody reads",
         [] {
             int ends[2];
             // The -1 is caught by the assertion on the descriptor in the loop, so a failed pipe
             // call is not taken for a lost write.
             if (pipe(ends) != 0) return -1;
             close(ends[0]);  // the test ignores SIGPIPE, and so does the program it starts
             return ends[1];
         },
         RLIM_INFINITY, "Broken pipe"},
        {"a full disk", [] { return open(scratch_file("full.out", {}).c_str(), O_WRONLY | O_TRUNC); }, 100000,
         "File too large"},
    };
    for (const lost_output& output : outputs) {
        for (const char* verbose : {"verbose=0", "verbose=1", "verbose=2"}) {
            for (const bool block_mode : {false, true}) {
                SCOPED_TRACE(std::string(output.label) + ", " + verbose + (block_mode ? ", block mode" : ""));
                // Opened anew for each of the 18 runs, so that no run starts with a file already
                // filled by the one before it.
                const int fd = output.open_output();
                ASSERT_GE(fd, 0);
                run_result run;
                {
                    // The block bounds the life of the limit: it holds while the program runs and
                    // is gone before the checks and before the next scratch file is made.
                    const file_size_limit limit(output.file_limit);
                    run = block_mode
                              ? run_varnock_on_tape({"tape=-", verbose}, blocks, fd)
                              : run_varnock_on({"tape=" + input, "use_stdio=1", verbose}, STDIN_FILENO, fd);
                }
                close(fd);
                EXPECT_EQ(run.status, 1);
                const std::string failure = message("write of trace records to standard output failed (" +
                                                    std::string(output.reason) + ")");
                // The size is asserted first, because the subtraction below would otherwise wrap
                // around and substr would throw.
                ASSERT_GE(run.err.size(), failure.size()) << run.err;
                // The failure must be the last thing said, whatever verbose is.
                EXPECT_EQ(run.err.substr(run.err.size() - failure.size()), failure);
                // The first and the last occurrence being the same means the failure is reported
                // exactly once, even though more records follow the first lost write.
                EXPECT_EQ(run.err.find("write of trace records"), run.err.rfind("write of trace records"));
                EXPECT_EQ(run.err.find("shots ("), std::string::npos) << "a summary after a lost write";
                // Neither the summary nor the closing message may appear, as either would suggest
                // a finished conversion at verbose=1 or 2.
                EXPECT_EQ(run.err.find("tape closed successfully"), std::string::npos);
            }
        }
    }
}

TEST(output, a_negative_ns_ends_the_run_before_reading) {
    // A complete shot is offered, so the empty output and the lone message show that the value was
    // refused before anything was converted.
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "ns=-5"}, shot_stream(simple_shot({})));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message("ns=-5 must not be negative"));
    EXPECT_TRUE(run.out.empty());
}

// The records inserted into the messages as the flush before every message puts them: record k (from 0)
// just before the (k + skip)-th message that starts with `marker`, the records left over at the end.
bytes interleaved(const std::string& messages, const std::vector<bytes>& records, const std::string& marker,
                  std::size_t skip) {
    bytes all;
    // `copied` is the offset up to which the messages are already in the result, `seen` counts the
    // markers passed, and `next_record` is the record to be placed next.
    std::size_t next_record = 0, copied = 0, seen = 0;
    for (std::size_t at = messages.find(marker); at != std::string::npos;
         at = messages.find(marker, at + 1)) {
        // The count goes up for each marker, including those passed over. With skip 1, records A
        // and B and messages m1 m2 m3, the result is m1 A m2 B m3.
        if (seen++ < skip || next_record == records.size()) continue;
        all.insert(all.end(), messages.begin() + copied, messages.begin() + at);
        all.insert(all.end(), records[next_record].begin(), records[next_record].end());
        ++next_record;
        // The marked message itself is not copied yet; it goes out with the next piece or with the
        // rest after the loop.
        copied = at;
    }
    all.insert(all.end(), messages.begin() + copied, messages.end());
    // Records without a message after them belong at the end, as the last flush of a run puts them
    // there.
    for (; next_record < records.size(); ++next_record) {
        all.insert(all.end(), records[next_record].begin(), records[next_record].end());
    }
    return all;
}

TEST(output, records_and_messages_in_one_file_interleave_as_the_flush_before_every_message_orders_them) {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 2; ++file) {
        // Each trace has one extension because its message is printed even at verbose=0, which
        // gives that level a marker for every trace.
        shots.push_back(
            simple_shot({.traces_per_set = 3, .samples = 50, .extensions = 1, .file_number = file}));
    }
    std::vector<bytes> records;
    for (const shot& s : shots) {
        for (const expected_trace& t : expected_traces(s)) records.push_back(trace_record(t));
    }
    const std::string path = scratch_file("interleaved.segd", stream_of(shots));
    const tape blocks = tape_of(shots);
    // What one verbosity level prints around the records: its words, how many shots it writes, and
    // which message marks the place of a record.
    struct level {
        words verbose;
        std::size_t shots;
        std::string marker;  // the first message after each record
        // How many markers come before the first record is due. At verbose=0 the extension message
        // of trace 1 precedes every record, so of six messages the last five each follow a record,
        // and record 6 is left for the end.
        std::size_t skip;
    };
    // Progress texts begin with a space, so two spaces after the colon single them out from the
    // other messages. The verbose=2 level writes one shot, because a header listing is held to a
    // single one.
    const level levels[] = {
        {{"verbose=0"}, 2, "\nvarnock: segd_dem_trace_header.the", 1},  // before the next trace's samples
        {{"verbose=1", "vblock=1"}, 2, "\nvarnock:  ", 0},              // the progress line after each record
        {{"verbose=2"}, 1, "\nvarnock:  ", 0},
    };
    for (const level& l : levels) {
        for (const bool block_mode : {false, true}) {
            SCOPED_TRACE(l.verbose[0] + (block_mode ? ", block mode" : ", stream mode"));
            words all = block_mode ? words{"tape=-"} : words{"tape=" + path, "use_stdio=1"};
            all.insert(all.end(), l.verbose.begin(), l.verbose.end());
            // Runs the same words in either mode, so that the two runs below differ in nothing but
            // where their output and messages go.
            auto run = [&](std::optional<int> output_fd, bool errors_to_output) {
                return block_mode ? run_varnock_on_tape(all, blocks, output_fd, errors_to_output)
                                  : run_varnock_on(all, STDIN_FILENO, output_fd, errors_to_output);
            };
            // This run keeps records and messages apart. Its messages are the raw material from
            // which the expected mixture is built.
            const run_result apart = run(std::nullopt, false);
            EXPECT_EQ(apart.status, 0) << apart.err;
            // Three traces a shot: six records for the first two levels and three for the listing.
            const std::vector<bytes> written(records.begin(), records.begin() + 3 * l.shots);
            bytes expected_records;
            for (const bytes& r : written)
                expected_records.insert(expected_records.end(), r.begin(), r.end());
            EXPECT_TRUE(same_records(apart.out, expected_records));

            const std::string log_path = scratch_file("interleaved.log", {});
            const int log = open(log_path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(log, 0);
            // Standard error now goes where standard output goes, so the file shows the order in
            // which the program let its records and messages out.
            const run_result together = run(log, true);
            close(log);
            EXPECT_EQ(together.status, 0);
            const bytes expected = interleaved(apart.err, written, l.marker, l.skip);
            const bytes got = read_file(log_path);
            // The form of mismatch with two ends stops at the end of the shorter range, so files
            // of different length are compared without reading past either.
            const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
            EXPECT_TRUE(got == expected) << got.size() << " bytes, expected " << expected.size()
                                         << "; first difference at byte " << differ.first - got.begin();
        }
    }
}

// ---- The shot loop ----

std::vector<shot> three_shots() {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 3; ++file) {
        // Twelve traces in all, four a shot. Numbers and seeds differ, so a record from the wrong
        // shot does not match.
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
    // Each search starts where the line before was found, which checks the order. Once a line is
    // missing, `at` is npos and the later ones fail too, so the first failure is the one to look
    // at.
    std::size_t at = 0;
    for (const std::string& line : expected_lines) {
        at = run.err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " in order in\n" << run.err;
    }
}

TEST(shot_loop, writes_only_the_shots_of_the_window) {
    const std::vector<shot> shots = three_shots();
    const bytes input = stream_of(shots);
    // Shot 1 has to be read to get to shot 2 but must show in neither the output nor the summary,
    // which counts the one shot and four traces of the window.
    const run_result middle =
        run_varnock({"tape=-", "use_stdio=1", "ptmin=2", "ptmax=2", "verbose=1"}, input);
    EXPECT_TRUE(same_records(middle.out, expected_output(std::vector{shots[1]})));
    EXPECT_NE(middle.err.find(message("1 shots (4 traces) from tape")), std::string::npos);

    // A header listing covers a single shot: ptmax follows ptmin.
    const run_result listing =
        run_varnock({"tape=-", "use_stdio=1", "ptmin=2", "ptmax=3", "verbose=2"}, input);
    // The notice stands at offset 0, ahead of every other message, and only shot 2 is written
    // although ptmax=3 was asked for.
    EXPECT_EQ(listing.err.find(message("ptmax set to ptmin for verbose=2")), 0u);
    EXPECT_TRUE(same_records(listing.out, expected_output(std::vector{shots[1]})));

    // A window that ends before the first shot is no error: nothing is written, and the summary is
    // still printed.
    const run_result none = run_varnock({"tape=-", "use_stdio=1", "ptmax=0", "verbose=1"}, input);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find(message("0 shots (0 traces) from tape")), std::string::npos);

    // Shots count from 1, whatever ptmin says.
    for (const char* ptmin : {"ptmin=-5", "ptmin=-2147483648"}) {
        // The second value is the lowest a 32-bit int can hold, where taking one more away would
        // overflow. Both must give all three shots.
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
    // A message begins and ends with a newline, so this text would be a progress line standing
    // directly before the summary.
    EXPECT_EQ(run.err.find("traces from tape\n\nvarnock: 3 shots"), std::string::npos);
    // This is the first line that reporting every trace would print. The summary does not match
    // it, as a bracket follows its word traces.
    EXPECT_EQ(run.err.find(" 1 traces from tape"), std::string::npos);
}

TEST(shot_loop,
     progress_held_for_standard_error_goes_out_before_the_program_waits_and_when_a_signal_ends_it) {
    const std::vector<shot> shots = three_shots();
    // The first shot is sent alone. Its four traces give progress at 2 and 4 with vblock=2, so the
    // awaited line is the last one due before the program has to wait for more input.
    const bytes first = shot_stream(shots[0]);
    const bytes rest = stream_of(std::vector{shots[1], shots[2]});
    const words all{"tape=-", "use_stdio=1", "verbose=1", "vblock=2"};
    const std::string awaited = message(" 4 traces from tape");
    const std::string opened = message("tape opened successfully");

    // Standard error is a pipe of its own: the messages are held, and go out before the next read waits.
    const paused_run waited = run_varnock_paused(all, first, awaited, rest);
    // The opening message at offset 0 shows that nothing printed earlier was dropped while the
    // messages were held.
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
        // A null new action leaves the handling of the signal as it is and just reads it.
        sigaction(signal_number, nullptr, &inherited);
        if (inherited.sa_handler == SIG_IGN) continue;
        const paused_run ended = run_varnock_paused(all, first, awaited, rest, signal_number);
        // The statuses are 130 for SIGINT and 143 for SIGTERM. The messages held at that moment
        // must come out first, from the opening one on.
        EXPECT_EQ(ended.run.status, 128 + signal_number);
        EXPECT_EQ(ended.run.err.find(opened), 0u) << ended.run.err;
        EXPECT_TRUE(ended.run.err.ends_with('\n')) << "only whole lines";
    }
}

TEST(tape, a_shot_without_its_file_mark_loses_the_block_read_in_its_place) {
    const std::vector<shot> shots = three_shots();
    tape blocks = tape_of(shots);
    // The header record is block 0 and the four traces are blocks 1 to 4, so the file mark is
    // block 5. It is stored as an empty block, which the assertion confirms before it is removed.
    const std::size_t first_file_mark = 1 + shots[0].traces.size();
    ASSERT_TRUE(blocks.at(first_file_mark).empty());
    blocks.erase(blocks.begin() + first_file_mark);
    const run_result run = run_varnock_on_tape({"tape=-"}, blocks);
    // Shot 2's header record went in the file mark's place; its first trace block is no header record.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(message("not at EOF as should be!")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Error with length of first record"), std::string::npos) << run.err;
    // What was read before the missing mark is kept: shot 1 is written in full although the run
    // fails.
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{shots[0]})));
}

TEST(tape, a_shot_file_with_too_few_traces_ends_at_its_file_mark) {
    std::vector<shot> shots = three_shots();
    tape blocks = tape_of(shots);
    blocks.erase(blocks.begin() + 4);  // the last trace of shot 1
    // The trace is taken out of the expectation as well. Shots 2 and 3 must be unharmed, since the
    // file mark shows where the next header record starts.
    shots[0].traces.pop_back();
    const run_result run = run_varnock_on_tape({"tape=-"}, blocks);
    EXPECT_EQ(run.status, 0) << run.err;
    // A short shot draws no message at all at the default verbosity.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_records(run.out, expected_output(shots)));
}

TEST(tape, read_errors_are_tolerated_up_to_errmax_in_a_row) {
    const std::vector<shot> shots = three_shots();
    // A drive that fails on a block moves past it: the block is lost.
    auto with_failures = [&](std::vector<std::size_t> failing) {
        // The indices are blocks of the whole tape: 0 is the header record of shot 1, 1 to 4 are
        // its traces and 5 is its file mark.
        return tape_file_failing(tape_of(shots), failing);
    };

    // The default errmax of 0 makes the first failure fatal.
    const run_result fatal = run_varnock_scripted({"tape=-", "verbose=1"}, with_failures({2}));
    // Block 2 holds the second trace of shot 1, which the message below numbers 1, counting from
    // 0.
    EXPECT_EQ(fatal.status, 1);
    EXPECT_NE(fatal.err.find(message("tape read error on trace 1") + message("exceeded maximum io errors")),
              std::string::npos)
        << fatal.err;

    // Tolerated failures leave the trace to the buffer's old contents: a record without samples.
    const run_result apart = run_varnock_scripted({"tape=-", "errmax=1"}, with_failures({2, 4}));
    EXPECT_EQ(apart.status, 0) << apart.err;
    // The records of shot 1 are affected by the failures, so just the end of the output is
    // compared. Shots 2 and 3 must come out complete after it.
    const bytes tail = expected_output(std::vector{shots[1], shots[2]});
    ASSERT_GE(apart.out.size(), tail.size());
    EXPECT_TRUE(same_records(bytes(apart.out.end() - tail.size(), apart.out.end()), tail));

    // Blocks 2 and 4 above had a good read between them, which starts the count again. Blocks 2
    // and 3 make two failures in a row, one more than errmax=1 allows.
    const run_result in_a_row = run_varnock_scripted({"tape=-", "errmax=1"}, with_failures({2, 3}));
    EXPECT_EQ(in_a_row.status, 1);
    EXPECT_NE(in_a_row.err.find(message("exceeded maximum io errors")), std::string::npos);

    // A failed read of a shot's header record leaves no header record to check.
    const run_result header = run_varnock_scripted({"tape=-", "errmax=3", "verbose=1"}, with_failures({0}));
    // errmax=3 tolerates the read error itself. The run ends because the length of -1 cannot fit
    // any header record.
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
    // With the default errmax of 0 the first failed read is the last, so the error appears once
    // and no summary follows.
    EXPECT_EQ(run.err, message("tape opened successfully") +
                           message("tape read error on header block from shot 1") +
                           message("exceeded maximum io errors"));
}

// ---- The header record of a shot ----

// A shot whose channel sets give no duration and whose traces carry no count: only R does.
shot counted_by_record_length(unsigned samples, unsigned record_length) {
    // The argument `samples` sets what the traces really hold, and the headers do not tell it.
    // Callers must pass a matching `record_length`, as with 257 and 5, or supply the count in
    // another way, such as ns=.
    shot s = simple_shot({.traces_per_set = 3, .samples = samples});
    for (channel_set& set : s.scan_types[0].channel_sets) set.end_time = 0;
    for (trace& t : s.traces) t.extensions = 0;
    s.record_length = record_length;
    return s;
}

TEST(header_record, takes_the_sample_count_from_the_record_length) {
    // R = 5 units of 102.4 ms at 2 ms: 5 * 16384 / 320 + 1 = 257 samples.
    const shot s = counted_by_record_length(257, 5);
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "verbose=1"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    // The message shows which header the count came from; the records show that the traces were
    // cut by it.
    EXPECT_NE(run.err.find(message("nsamp_hdr1=257\n")), std::string::npos) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
}

TEST(header_record, general_header_block_2_of_revision_1_replaces_counts_recorded_as_all_ones) {
    // File number 70000 has five digits and so does not fit the four decimal digits of general
    // header block 1; like the counts, it has to come from block 2.
    std::vector<shot> shots{
        simple_shot({.traces_per_set = 2, .samples = 30, .escapes = true, .file_number = 70000})};
    // The rest of the test depends on simple_shot having chosen this layout, so a change there is
    // caught here.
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
    // Two digits of all ones read as decimal give 15 * 10 + 15 = 165, which is the count left
    // standing when block 2 is not applied.
    EXPECT_NE(revision_2.err.find("n_cs=165"), std::string::npos) << revision_2.err;
}

TEST(header_record, two_digit_years_fall_in_the_century_that_pivot_year_gives) {
    std::vector<shot> shots;
    // The years stand at both ends of the range and on either side of the default pivot. The file
    // numbers are one higher, which keeps the first from being 0.
    for (const unsigned year : {0u, 29u, 30u, 99u}) {
        shots.push_back(simple_shot({.samples = 4, .file_number = year + 1}));
        shots.back().year = year;
    }
    // Years below the pivot fall in the 2000s. With 30 the four become 2000, 2029, 1930 and 1999;
    // with 0 all are in the 1900s, and with 100 all are in the 2000s.
    for (const int pivot : {30, 0, 100}) {
        SCOPED_TRACE(pivot);
        const run_result run =
            run_varnock({"tape=-", "use_stdio=1", "pivot_year=" + std::to_string(pivot)}, stream_of(shots));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_records(run.out, expected_output(shots, {.pivot_year = pivot})));
    }
    // 29 is in the 2000s and 30 in the 1900s by default.
    const std::vector<expected_trace> by_default = expected_traces(shots[1]);
    // The literal years pin down the default of the expectation itself, which the runs above were
    // given explicitly.
    EXPECT_EQ(by_default[0].year_recorded, 2029);
    EXPECT_EQ(expected_traces(shots[2])[0].year_recorded, 1930);
}

TEST(header_record, in_block_mode_must_be_as_long_as_its_counts) {
    tape blocks = shot_tape(simple_shot({}));
    // The counts in the message ask for (1 + 0 + 1 * (1 + 0) + 0 + 0) * 32 = 64 bytes. One more
    // block of 32 makes the 96 that it reports.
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
    // One's complement before the first Sercel record, two's complement after it for good. Only a record
    // of manufacturer 13 re-evaluates the layout: one of another manufacturer keeps being read as SN358,
    // and one of manufacturer 13 with other counts as a plain record.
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
    // Shot 3 keeps the SN358 layout under another manufacturer, and shot 4 below has manufacturer
    // 13 with a plain layout. Between them they separate the code from the layout.
    shots[2].gh1_raw[17] = 0x20;
    shots[3].manufacturer_code = 0x13;
    // The expectation has to be told that these two are read as two's complement, since the switch
    // made by shot 2 outlasts it.
    shots[2].sercel = shots[3].sercel = true;
    for (shot& s : shots) {
        for (trace& t : s.traces) {
            // The result is below zero for any sample: 5 and -5 both become -6, and 0 becomes -1.
            // A positive value reads the same in either complement and would prove nothing.
            for (double& v : t.samples) v = -std::abs(v) - 1;  // negatives tell the two complements apart
        }
    }
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "verbose=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(shots)));
    // The extension gives a record length of 0.1 s: 51 samples at 2 ms.
    EXPECT_NE(run.err.find(message("nsamp_hdr358=51\n")), std::string::npos) << run.err;
}

TEST(header_record, descale_multipliers_scale_traces_with_gain) {
    // Exponent 3 (x 8) from bytes 7-8 = 00 0C; the high-order byte is byte 8 until a Sercel record is seen.
    std::vector<shot> shots{simple_shot({.traces_per_set = 2, .samples = 10})};
    shots[0].scan_types[0].channel_sets[0].descale_multiplier = {0x00, 0x0C};
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "gain=1", "verbose=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    // The message numbers channel sets and scan types from 0, while the trace headers count them
    // from 1.
    EXPECT_NE(run.err.find(message("Multiplier value for channel set 0 of scan type 0 is : 8.000e+00")),
              std::string::npos)
        << run.err;
    std::vector<expected_trace> traces = expected_traces(shots[0]);
    bytes scaled;
    for (expected_trace& t : traces) {
        // expected_traces gives the samples without the multiplier, so the factor 2^3 = 8 is
        // applied here before the records are built.
        for (float& v : t.samples) v *= 8;
        const bytes record = trace_record(t);
        scaled.insert(scaled.end(), record.begin(), record.end());
    }
    EXPECT_TRUE(same_records(run.out, scaled));
    // Without gain=1 the same input must come out unscaled, so the multiplier in the header has no
    // effect by itself.
    EXPECT_TRUE(
        same_records(run_varnock({"tape=-", "use_stdio=1"}, stream_of(shots)).out, expected_output(shots)));
}

TEST(header_record, after_a_sercel_record_byte_7_of_a_descale_multiplier_is_its_high_order_byte) {
    std::vector<shot> shots{simple_shot({.samples = 10, .headers = header_layout::sn358, .seed = 1}),
                            simple_shot({.samples = 10, .headers = header_layout::sn358, .seed = 2})};
    // With byte 7 on top the value is 0x0C00, and 0x0C00 / 1024 = 3 gives the factor 8. Taken the
    // other way round, 12 / 1024 would give a factor of about 1.008.
    shots[1].scan_types[0].channel_sets[0].descale_multiplier = {0x0C, 0x00};
    std::vector<expected_trace> traces = expected_traces(shots[0]);
    // Only shot 2 is scaled: shot 1 carries no multiplier of its own and is there to put the run
    // into the Sercel reading first.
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
    // The second scan type repeats the first, so shot 3 needs six channel set descriptors after
    // the one of shot 1 and the three of shot 2.
    two_scan_types.scan_types.push_back(two_scan_types.scan_types[0]);
    // Taken before the loop, because the loop appends to the same vector; testing against its
    // growing size would never end.
    const std::size_t per_scan_type = two_scan_types.traces.size();
    for (std::size_t k = 0; k < per_scan_type; ++k) {
        // Copied by value, since push_back may move the vector's storage and leave a reference
        // into it dangling. The six traces become twelve.
        trace t = two_scan_types.traces[k];
        t.scan_type = 2;
        two_scan_types.traces.push_back(t);
    }
    shots.push_back(two_scan_types);
    // gain=1 brings in the multipliers too, so a table of them that stayed at the size of shot 1
    // would show in the later records.
    for (const run_result& run : {run_varnock({"tape=-", "use_stdio=1", "gain=1"}, stream_of(shots)),
                                  run_varnock_on_tape({"tape=-", "gain=1"}, tape_of(shots))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_records(run.out, expected_output(shots)));
    }
}

TEST(header_record, verbose_2_lists_every_block_in_the_order_read) {
    shot s = simple_shot({.traces_per_set = 1, .samples = 4, .trailers = 1});
    // Two external headers put the same banner in the list twice, which checks that both are
    // listed and not just the first.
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
        // This must stop the test: after a miss, the increment below would turn npos into 0 and
        // start the search over.
        ASSERT_NE(at, std::string::npos) << banner << " in order in\n" << run.err;
        // Steps past the start of the banner just found. Without it the second external header
        // would match at the place of the first.
        ++at;
    }
}

// ---- Traces ----

TEST(traces, ns_gives_stream_mode_the_count_the_headers_do_not) {
    // The helper clears the end times and extensions, and R is 0 here, so no header gives a count.
    // A wrong ns would shift every trace after the first.
    const shot s = counted_by_record_length(64, 0);
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "ns=64"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
}

TEST(traces, in_block_mode_the_block_length_wins_over_ns) {
    const shot s = simple_shot({.traces_per_set = 2, .samples = 101});
    // A tape block carries its own length, which is why the same parameter that decides the count
    // in a stream merely causes a message here.
    const run_result run = run_varnock_on_tape({"tape=-", "ns=50"}, shot_tape(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
    const std::string inconsistent =
        message("Tape read length for trace 1 inconsistent with trace length computed from header(s)\n");
    EXPECT_NE(run.err.find(inconsistent), std::string::npos) << run.err;
}

TEST(traces, the_first_extension_gives_the_trace_its_count) {
    shot s = simple_shot({.traces_per_set = 2, .samples = 101});
    // The second extension block repeats the disagreement with the shot's count of 101 and must
    // not change the 50 samples already settled by the first.
    s.traces[1].extensions = 2;
    s.traces[1].samples.resize(50);
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
    // Printed for every extension block, whatever verbose is.
    const std::string extension = message("segd_dem_trace_header.the = 2");
    const std::string mismatch = message("Demux trace header nsamp 101 != Demux trace header nsamp 50\n");
    EXPECT_EQ(run.err, extension + mismatch + extension + mismatch);
}

TEST(traces, channel_types_give_trace_identification_codes_and_aux_decides_what_is_written) {
    shot s = simple_shot({.traces_per_set = 1, .samples = 8, .aux_traces = 1, .aux_channel_type = 0x90});
    // The end time is taken from the first channel set so that the new one lasts as long as the
    // others and differs from the seismic one in its type.
    s.scan_types[0].channel_sets.push_back(
        {.end_time = s.scan_types[0].channel_sets[0].end_time, .channels = 1, .channel_type = 0x11});
    trace odd = s.traces.back();
    odd.channel_set = 3;
    s.traces.push_back(odd);
    const run_result seismic_only = run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s));
    EXPECT_TRUE(same_records(seismic_only.out, expected_output(std::vector{s})));
    // Type 0x11 is reported even without aux=1, whereas the auxiliary type 0x90 passes without a
    // message.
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
    shot s = simple_shot({.channel_sets = std::size(codes), .samples = samples});
    for (std::size_t k = 0; k < std::size(codes); ++k) {
        // Only the type is overwritten, so all 13 channel sets keep the same sample count and
        // their records have the same size, which the offsets below rely on.
        s.scan_types[0].channel_sets[k].channel_type = codes[k].channel_type;
    }
    const std::string unknown = message("channel type a0 unknown") + message("channel type 11 unknown");
    for (const run_result& run : {run_varnock({"tape=-", "use_stdio=1", "aux=1"}, shot_stream(s)),
                                  run_varnock_on_tape({"tape=-", "aux=1"}, shot_tape(s))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, unknown);
        constexpr std::size_t record_size = 240 + 4 * samples;
        // 13 records of 240 + 16 bytes make 3328. The assertion guards the indexing in the loop.
        ASSERT_EQ(run.out.size(), std::size(codes) * record_size);
        for (std::size_t k = 0; k < std::size(codes); ++k) {
            std::int16_t code;
            // memcpy avoids an unaligned read through a cast pointer and takes the two bytes in
            // the host's order, as the program wrote them.
            std::memcpy(&code, &run.out[k * record_size + 28], sizeof code);
            EXPECT_EQ(code, codes[k].trace_id_code) << std::hex << int{codes[k].channel_type};
        }
    }
}

TEST(traces, subscans_without_a_duration_scale_the_shots_count_alike_for_every_trace) {
    // 257 samples from R; two samples per base scan interval give every trace (257 - 1) * 2 + 1.
    shot s = counted_by_record_length(513, 5);
    // The channel set is changed after the shot is built, with three traces to share the count.
    // Multiplying it in place for each trace would leave the first right and give the second 1025
    // samples.
    s.scan_types[0].channel_sets[0].sample_channel_gain = 0x10;
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(std::vector{s})));
}

TEST(traces, a_trace_without_a_channel_set_descriptor_is_skipped_and_the_rest_converted) {
    shot s = simple_shot({.traces_per_set = 4, .samples = 16});
    s.traces[1].header_raw[4] = 0x05;  // channel set 5 of a shot that has one
    shot without = s;
    // Only the trace with the bad header is missing from the expectation; the three others must
    // come out complete and in their order.
    without.traces.erase(without.traces.begin() + 1);
    const std::string skipped =
        message("trace 2: scan type 1, channel set 5 has no channel set descriptor; trace skipped");
    for (const run_result& run : {run_varnock({"tape=-", "use_stdio=1"}, shot_stream(s)),
                                  run_varnock_on_tape({"tape=-"}, shot_tape(s))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        // The message appears once in each mode and the run still succeeds, so one unusable trace
        // does not cost the shot.
        EXPECT_EQ(run.err, skipped);
        EXPECT_TRUE(same_records(run.out, expected_output(std::vector{without})));
    }
}

TEST(traces, a_stream_cut_inside_the_samples_still_writes_the_trace) {
    const shot s = simple_shot({.traces_per_set = 3, .samples = 100});
    bytes input = shot_stream(s);
    // Ten bytes fewer end the input within the samples of trace 3, past its header, so there is
    // still a trace to write.
    input.resize(input.size() - 10);
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, message("trace 3: the input ends inside this trace; its missing bytes read as 0xFF"));
    const bytes expected = expected_output(std::vector{s});
    // The output keeps its full length of three records, 3 * (240 + 400) = 1920 bytes, even though
    // the input is short.
    ASSERT_EQ(run.out.size(), expected.size());
    // The missing bytes read as 0xFF: the last samples differ, all before them are as written.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 12, run.out.begin()));
}

}  // namespace
