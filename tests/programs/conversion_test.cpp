// End to end: the built program converting SEG-D from a pipe (stream mode) and from an emulated tape drive
// (block mode), checked byte for byte against the trace records the SEG-D writer says it must write: every
// sample format, the run's set-up and its output.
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
#include <optional>
#include <string>
#include <vector>

#include "segd/decode.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;
// Two shots of one format with a seismic and an auxiliary channel set, extensions and trailers.
std::vector<shot> two_shots(std::uint16_t format_code) {
    // The two shots differ in more than their data: file 1001 has no extension and one trailer,
    // file 1002 has one extension and two trailers. A reader that miscounts either block kind
    // loses its place before or after the second shot's traces.
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 2; ++file) {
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

// Names each test case by its format code in hex, so 0x8058 becomes f8058. GoogleTest wants such
// names unique and made of letters, digits and underscores, and the five characters and their
// terminator fit in the eight bytes.
std::string format_name(const testing::TestParamInfo<std::uint16_t>& info) {
    char name[8];
    std::snprintf(name, sizeof name, "f%04x", info.param);
    return name;
}

class every_format : public testing::TestWithParam<std::uint16_t> {};

// No aux=1 is given, so the auxiliary traces in the input must be read past and left out of the
// output. A skipped trace of wrong length would damage the records after it.
TEST_P(every_format, stream_mode_writes_the_seismic_records_of_every_shot) {
    const std::vector<shot> shots = two_shots(GetParam());
    const run_result run = run_varnock({"tape=-", "use_stdio=1"}, stream_of(shots));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_records(run.out, expected_output(shots)));
}

// The aux=1 word and the .aux option of the expectation belong together; changing one without the
// other makes the record counts disagree.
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
    // O_NOCTTY, here and on the other end, keeps the terminal from becoming the controlling
    // terminal of the test program. The grant and the unlock must both come before the other end
    // is opened by name.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    return open(ptsname(master), O_RDWR | O_NOCTTY);
}

// One output the program must refuse. The descriptor comes from a function, so that each is opened
// only when its turn comes and a closed one can be described in the same table.
struct output_refusal {
    const char* output;
    std::function<int()> open_output;  // the descriptor standard output gets, -1 for a closed one
    const char* message;
};

TEST(start_up, refuses_an_output_that_cannot_take_trace_records_before_reading_parameters) {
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
        // Comparing the whole of standard error below, not a part of it, shows that the output was
        // the only complaint: with parameters read first, the missing tape= would be named
        // instead.
        const run_result run = run_varnock_on({"verbose=1"}, no_input, fd);
        close(no_input);
        if (fd >= 0) close(fd);
        EXPECT_EQ(run.status, 1) << refusal.output;
        EXPECT_EQ(run.err, message(refusal.message)) << refusal.output;
    }
}

// The terminal serves as both input and output, and the word list is empty; together these ask for
// the self-documentation rather than a conversion. The run still counts as a failure, with status
// 1.
TEST(start_up, called_without_words_at_a_terminal_pages_its_text_and_fails) {
    setenv("PAGER", "cat", 1);  // the pager's output goes to standard error
    const int terminal = open_terminal();
    const run_result run = run_varnock_on({}, terminal, terminal);
    close(terminal);
    unsetenv("PAGER");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, golden("selfdoc.txt"));
}

TEST(start_up, its_page_quotes_the_self_documentation_as_the_program_pages_it) {
    const bytes text = read_file(std::string(VARNOCK_SOURCE_DIR) + "/docs/varnock.md");
    const std::string page(text.begin(), text.end());
    const std::size_t section = page.find("\n## Self-documentation\n");
    ASSERT_NE(section, std::string::npos);
    const std::string fence = "\n```\n";
    const std::size_t first = page.find(fence, section);
    ASSERT_NE(first, std::string::npos);
    // The quoted text starts right after the opening fence's newline. The closing fence is
    // searched for without a leading newline, so that the last newline of the text stays in the
    // quotation, as the golden file is compared byte for byte.
    const std::size_t begin = first + fence.size();
    const std::size_t end = page.find("```\n", begin);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(page.substr(begin, end - begin), golden("selfdoc.txt"));
}

// Each mode has its own wording for a tape that does not open: stream mode names the path and ends
// its text with an extra newline, block mode gives the system's reason.
TEST(start_up, needs_a_tape_it_can_open) {
    EXPECT_EQ(run_varnock({"verbose=1"}).err, message("must specify tape="));
    const run_result stream = run_varnock({"tape=/nonexistent/line.segd", "use_stdio=1"});
    EXPECT_EQ(stream.status, 1);
    EXPECT_EQ(stream.err, message("Unable to open tape /nonexistent/line.segd\n"));
    const run_result block = run_varnock({"tape=/nonexistent/line.segd"});
    EXPECT_EQ(block.status, 1);
    EXPECT_EQ(block.err, message("syscalls: eopen: open failed (No such file or directory)"));
}

// VARNOCK_CPU for the program's children, put back as it was at the end of the scope.
class decoder_version_setting {
  public:
    explicit decoder_version_setting(const char* value) {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returned may no longer be valid after the variable is changed.
        if (const char* before = std::getenv("VARNOCK_CPU")) previous = before;
        setenv("VARNOCK_CPU", value, 1);
    }
    ~decoder_version_setting() {
        // An unset variable and one set to an empty text are different states, and each is put
        // back as it was found.
        if (previous) {
            setenv("VARNOCK_CPU", previous->c_str(), 1);
        } else {
            unsetenv("VARNOCK_CPU");
        }
    }
    // A copy would restore the variable a second time, at the end of a different scope, so copying
    // is ruled out.
    decoder_version_setting(const decoder_version_setting&) = delete;
    decoder_version_setting& operator=(const decoder_version_setting&) = delete;

  private:
    // Empty when the variable was not set before.
    std::optional<std::string> previous;
};

// Passes on any processor: a version the processor has must convert as usual, and one it lacks
// must be refused by name with no output. There is no silent fall back to another version.
TEST(start_up, refuses_a_decoder_version_it_cannot_run_before_reading) {
    const bytes input = stream_of(two_shots(0x8058));
    {
        const decoder_version_setting unknown("sse4");
        const run_result run = run_varnock({"tape=-", "use_stdio=1"}, input);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, message("VARNOCK_CPU=sse4 names no decoder version: default, avx2 or avx512"));
    }
    for (const decoder_version version : decoder_versions) {
        // Lives for one turn of the loop, so the variable is back at its earlier value before the
        // next version is forced.
        const decoder_version_setting forced(decoder_version_name(version));
        const run_result run = run_varnock({"tape=-", "use_stdio=1"}, input);
        if (decoder_version_available(version)) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(same_records(run.out, expected_output(two_shots(0x8058))));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.empty());
            EXPECT_EQ(run.err, message("VARNOCK_CPU=" + std::string(decoder_version_name(version)) +
                                       ": this processor cannot run that decoder version"));
        }
    }
}

// A directory can be opened for reading but not read, so the failure appears only after the
// message of a successful open. The summary of 0 shots is still printed, and the read error must
// follow it and set the status.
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
    // No word at all means block mode, and use_stdio=0 keeps block mode even against buff=0, since
    // a given use_stdio decides alone.
    for (const words& mode : {words{}, words{"use_stdio=0", "buff=0"}}) {
        words all{"tape=-"};
        all.insert(all.end(), mode.begin(), mode.end());
        const run_result run = run_varnock(all, input);
        // The first of these word lists is empty, so mode[0] must not be used in the failure text
        // here, unlike in the loop above.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("Error with length of first record"), std::string::npos) << run.err;
    }
}

TEST(output, a_failed_write_of_trace_records_ends_the_run_with_status_1) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);  // nobody reads; the test ignores SIGPIPE, and so does the program it starts
    const shot s = simple_shot({.traces_per_set = 2, .samples = 10});
    const std::string path = scratch_file("unread.segd", shot_stream(s));
    // The shot comes from the named file, so standard input is only passed through and the broken
    // output is the one thing that can fail.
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
        // Only the soft limit is lowered. The hard limit stays as it was, since an unprivileged
        // process that lowered it could not raise it again in the destructor.
        const rlimit limit{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored in a program started by exec, so the child too sees a
        // failed write and is not killed.
        signal(SIGXFSZ, SIG_IGN);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_DFL);
    }
    rlimit saved;
};

// One way of losing output. The function is called anew for each run, because a run uses up its
// descriptor and the test closes it afterwards.
struct lost_output {
    const char* label;
    std::function<int()> open_output;  // the descriptor standard output gets
    rlim_t file_limit;                 // RLIM_INFINITY for none
    const char* reason;
};

// Covers three outputs, three verbose levels and both modes, 18 runs. With the limit of 100000
// bytes the write fails by the seventh record at the latest, as seven traces of 4000 four-byte
// samples alone take 112000 bytes.
TEST(output, a_lost_write_of_trace_records_never_ends_in_success) {
    // 3.2 MB of records: the buffer goes out during the run, not only at its end.
    const shot s = simple_shot({.channel_sets = 2, .traces_per_set = 100, .samples = 4000});
    const std::string input = scratch_file("lost_output.segd", shot_stream(s));
    const tape blocks = shot_tape(s);
    const lost_output outputs[] = {
        {"standard output opened read-only",
         [] { return open(scratch_file("read_only.out", {}).c_str(), O_RDONLY); }, RLIM_INFINITY,
         "Bad file descriptor"},
        {"a pipe nobody reads",
         [] {
             int ends[2];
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
                const int fd = output.open_output();
                // A failed open_output gives -1, which the run helper would take as a request for
                // a closed descriptor, so the test stops here.
                ASSERT_GE(fd, 0);
                // Declared outside the inner block so that the file size limit is lifted again
                // before the results are checked and the next scratch files are written.
                run_result run;
                {
                    const file_size_limit limit(output.file_limit);
                    run = block_mode
                              ? run_varnock_on_tape({"tape=-", verbose}, blocks, fd)
                              : run_varnock_on({"tape=" + input, "use_stdio=1", verbose}, STDIN_FILENO, fd);
                }
                close(fd);
                EXPECT_EQ(run.status, 1);
                const std::string failure = message("write of trace records to standard output failed (" +
                                                    std::string(output.reason) + ")");
                // Without this check a shorter error text would make the unsigned subtraction
                // below wrap, and substr would throw instead of reporting what was printed.
                ASSERT_GE(run.err.size(), failure.size()) << run.err;
                EXPECT_EQ(run.err.substr(run.err.size() - failure.size()), failure);
                // First and last occurrence being the same means the failure is told exactly once;
                // the check above has already shown that it is there.
                EXPECT_EQ(run.err.find("write of trace records"), run.err.rfind("write of trace records"));
                EXPECT_EQ(run.err.find("shots ("), std::string::npos) << "a summary after a lost write";
                EXPECT_EQ(run.err.find("tape closed successfully"), std::string::npos);
            }
        }
    }
}

// The shot itself is sound, so the status and the single message can come only from the value of
// ns.
TEST(output, a_negative_ns_ends_the_run_before_reading) {
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "ns=-5"}, shot_stream(simple_shot({})));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message("ns=-5 must not be negative"));
    EXPECT_TRUE(run.out.empty());
}

// The records inserted into the messages as the flush before every message puts them: record k (from 0)
// just before the (k + skip)-th message that starts with `marker`, the records left over at the end.
bytes interleaved(const std::string& messages, const std::vector<bytes>& records, const std::string& marker,
                  std::size_t skip) {
    // With messages A, B, C that all start with the marker, records 0 and 1, and a skip of 1, the
    // result is A, record 0, B, record 1, C. With a skip of 0 it is record 0, A, record 1, B, C.
    bytes all;
    std::size_t next_record = 0, copied = 0, seen = 0;
    for (std::size_t at = messages.find(marker); at != std::string::npos;
         at = messages.find(marker, at + 1)) {
        // The count goes up for each marker found, skipped or not, because the increment stands
        // first in the condition. Once the records run out, later markers are passed over and
        // their text is copied in one piece after the loop.
        if (seen++ < skip || next_record == records.size()) continue;
        all.insert(all.end(), messages.begin() + copied, messages.begin() + at);
        all.insert(all.end(), records[next_record].begin(), records[next_record].end());
        ++next_record;
        // Text from here on is not copied yet. The marker begins with the message's leading
        // newline, so the record lands before that newline and not inside the message.
        copied = at;
    }
    all.insert(all.end(), messages.begin() + copied, messages.end());
    for (; next_record < records.size(); ++next_record) {
        all.insert(all.end(), records[next_record].begin(), records[next_record].end());
    }
    return all;
}

// Each setting runs twice: first with records and messages kept apart, which checks the records
// and supplies the messages, then with both going to one file, whose bytes must be the two woven
// together.
TEST(output, records_and_messages_in_one_file_interleave_as_the_flush_before_every_message_orders_them) {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 2; ++file) {
        shots.push_back(
            simple_shot({.traces_per_set = 3, .samples = 50, .extensions = 1, .file_number = file}));
    }
    std::vector<bytes> records;
    for (const shot& s : shots) {
        for (const expected_trace& t : expected_traces(s)) records.push_back(trace_record(t));
    }
    const std::string path = scratch_file("interleaved.segd", stream_of(shots));
    const tape blocks = tape_of(shots);
    // One verbosity and what it does to the order: shots is how many of the two are converted, and
    // skip is how many marker messages come before the first record is due.
    struct level {
        words verbose;
        std::size_t shots;
        std::string marker;  // the first message after each record
        std::size_t skip;
    };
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
            // Runs either mode with the same words, so that the separate and the joined run differ
            // only in where output and messages go. Without a descriptor the records are collected
            // in the result.
            auto run = [&](std::optional<int> output_fd, bool errors_to_output) {
                return block_mode ? run_varnock_on_tape(all, blocks, output_fd, errors_to_output)
                                  : run_varnock_on(all, STDIN_FILENO, output_fd, errors_to_output);
            };
            const run_result apart = run(std::nullopt, false);
            EXPECT_EQ(apart.status, 0) << apart.err;
            // Each shot gives 3 records, from traces_per_set above; with verbose=2 only the first
            // 3 of the 6 are expected.
            const std::vector<bytes> written(records.begin(), records.begin() + 3 * l.shots);
            bytes expected_records;
            for (const bytes& r : written)
                expected_records.insert(expected_records.end(), r.begin(), r.end());
            EXPECT_TRUE(same_records(apart.out, expected_records));

            const std::string log_path = scratch_file("interleaved.log", {});
            // Opened without O_CREAT, so the scratch file has to be created first, by the line
            // above.
            const int log = open(log_path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(log, 0);
            const run_result together = run(log, true);
            close(log);
            EXPECT_EQ(together.status, 0);
            // The expected file is built from the messages of the separate run, so this holds only
            // while both runs print the same text.
            const bytes expected = interleaved(apart.err, written, l.marker, l.skip);
            const bytes got = read_file(log_path);
            // The form with both ends given stops at the shorter of the two. If the file is merely
            // cut short, the reported position equals its size.
            const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
            EXPECT_TRUE(got == expected) << got.size() << " bytes, expected " << expected.size()
                                         << "; first difference at byte " << differ.first - got.begin();
        }
    }
}

}  // namespace
