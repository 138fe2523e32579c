// The diagnostics (err, warn, syserr) and the self-documentation, run in child processes whose standard
// error is captured whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "par/par.hpp"

namespace {

struct child_result {
    int status;  // the exit status, or -1 when a signal ended the child
    std::string error_output;
};

// Runs body in a child process with standard error into a pipe; a body that returns exits with 0.
template <class Body>
child_result run_child(Body body) {
    std::fflush(nullptr);
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(ends[1]);
    child_result result{-1, {}};
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) result.error_output.append(buffer, n);
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

char program[] = "prog";
char* program_only[] = {program, nullptr};

// Standard output onto a device where every write fails, with text waiting in its buffer.
void pending_output_that_cannot_be_flushed() {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    close(full);
    std::fputs("pending", stdout);
}

TEST(DiagnosticsTest, MessagesAreFramedByTheProgramName) {
    struct frame_case {
        const char* label;
        void (*raise)();
        int status;
        const char* output;
    };
    const frame_case cases[] = {
        {"warn returns", [] { warn("tape opened successfully"); }, 0, "\nprog: tape opened successfully\n"},
        {"warn formats", [] { warn("%d shots (%d traces) from tape", 2, 48); }, 0,
         "\nprog: 2 shots (48 traces) from tape\n"},
        {"err ends the run", [] { err("must specify %s=", "tape"); }, 1, "\nprog: must specify tape=\n"},
        {"a newline in the format leaves an empty line", [] { warn("nsamp=%d\n", 5); }, 0,
         "\nprog: nsamp=5\n\n"},
        {"syserr adds the reason",
         [] {
             errno = ENOENT;
             syserr("cannot open %s", "tape");
         },
         1, "\nprog: cannot open tape (No such file or directory)\n"},
        {"failed flush before warn",
         [] {
             pending_output_that_cannot_be_flushed();
             warn("note");
         },
         0, "\nwarn: fflush failed on stdout\nprog: note\n"},
        {"failed flush before err",
         [] {
             pending_output_that_cannot_be_flushed();
             err("stop");
         },
         1, "\nerr: fflush failed on stdout\nprog: stop\n"},
        // The flush fails with ENOSPC; the reason given must still be the caller's error.
        {"failed flush before syserr",
         [] {
             pending_output_that_cannot_be_flushed();
             errno = EACCES;
             syserr("stop");
         },
         1, "\nsyserr: fflush failed on stdout\nprog: stop (Permission denied)\n"},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.label);
        const child_result result = run_child([&] {
            initargs(1, program_only);
            c.raise();
        });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error_output, c.output);
    }
}

// quiet=1: a text once, then its count at the report; errors and new texts are never held back.
TEST(DiagnosticsTest, RepeatedWarningsAreCountedAndReportedOnce) {
    const child_result held = run_child([] {
        initargs(1, program_only);
        hold_back_repeated_warnings(true);
        for (int k = 0; k < 2513; ++k) warn("the = 7");
        warn("nsamp=5\n");
        warn("nsamp=5\n");
        warn("other");
        report_repeated_warnings();
        warn("the = 7");  // the report ends the holding back
    });
    EXPECT_EQ(held.error_output,
              "\nprog: the = 7\n\nprog: nsamp=5\n\n\nprog: other\n\nprog: the = 7 repeated 2,512 times\n"
              "\nprog: nsamp=5 repeated 1 time\n\n\nprog: the = 7\n");

    const child_result failed = run_child([] {
        initargs(1, program_only);
        hold_back_repeated_warnings(true);
        warn("stop");
        warn("stop");
        err("stop");
    });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.error_output, "\nprog: stop\n\nprog: stop repeated 1 time\n\nprog: stop\n");

    // Texts beyond the table's room go out every time, as without quiet.
    const child_result distinct = run_child([] {
        initargs(1, program_only);
        hold_back_repeated_warnings(true);
        for (int round = 0; round < 2; ++round) {
            for (int k = 0; k < 5000; ++k) warn("trace %d", k);
        }
        report_repeated_warnings();
    });
    std::size_t lines = 0;
    for (const char c : distinct.error_output) lines += c == '\n';
    EXPECT_EQ(lines, 2 * (5000 + (5000 - 4096) + 4096));
    EXPECT_NE(distinct.error_output.find("\nprog: trace 4095 repeated 1 time\n"), std::string::npos);
    EXPECT_EQ(distinct.error_output.find("trace 4096 repeated"), std::string::npos);
}

TEST(DiagnosticsTest, DefaultProgramNameBeforeInitargs) {
    const child_result result = run_child([] {
        initargs(0, nullptr);
        err("no vector");
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "\nvarnock: no vector\n");
}

TEST(DiagnosticsTest, StandardOutputIsFlushedBeforeTheMessage) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const child_result result = run_child([&] {
        dup2(ends[1], STDOUT_FILENO);
        std::fputs("trace data", stdout);
        std::fputs("|", stderr);  // marks where the message starts
        close(ends[1]);
        initargs(1, program_only);
        err("stop");
    });
    close(ends[1]);
    char buffer[64] = {};
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer - 1), 10);
    close(ends[0]);
    EXPECT_STREQ(buffer, "trace data");
    EXPECT_EQ(result.error_output, "|\nprog: stop\n");
}

// An installed flush that counts its calls and fails when told to, as an output buffer whose write failed.
int flushes = 0;
bool flush_fails = false;
bool counting_flush() {
    ++flushes;
    if (!flush_fails) return true;
    flush_fails = false;  // the run now ends on the failure: nothing more to write
    errno = ENOSPC;
    return false;
}
void report_lost_output() {
    errno = ENOSPC;
    syserr("write of trace records to standard output failed");
}

TEST(DiagnosticsTest, InstalledFlushRunsBeforeWarnOnlyWhereTheOrderCanBeSeen) {
    struct flush_case {
        const char* label;
        bool same_file;  // standard output onto standard error's pipe
        bool fails;
        void (*raise)();
        int status;
        int flushes;  // by a diagnostic that returns
        const char* output;
    };
    const flush_case cases[] = {
        {"separate files: warn does not flush", false, false, [] { warn("note"); }, 0, 0, "\nprog: note\n"},
        {"same file: warn flushes", true, false, [] { warn("note"); }, 0, 1, "\nprog: note\n"},
        {"a failed flush before warn ends the run after its message", true, true, [] { warn("note"); }, 1, 0,
         "\nwarn: fflush failed on stdout\nprog: note\n"
         "\nprog: write of trace records to standard output failed (No space left on device)\n"},
        {"a failed flush before err reports the lost output too", false, true, [] { err("stop"); }, 1, 0,
         "\nerr: fflush failed on stdout\nprog: stop\n"
         "\nprog: write of trace records to standard output failed (No space left on device)\n"},
    };
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.label);
        const child_result result = run_child([&] {
            const int null_device = open("/dev/null", O_WRONLY);
            dup2(c.same_file ? STDERR_FILENO : null_device, STDOUT_FILENO);
            initargs(1, program_only);
            set_output_flush(counting_flush, report_lost_output);
            flush_fails = c.fails;
            c.raise();
            _exit(flushes == c.flushes ? 0 : 50 + flushes);  // the status tells a wrong count
        });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error_output, c.output);
    }
}

TEST(DiagnosticsTest, LongMessagesAreWrittenWhole) {
    const std::string long_text(100000, 'x');
    const child_result result = run_child([&] {
        initargs(1, program_only);
        warn("%s|", long_text.c_str());
    });
    EXPECT_EQ(result.error_output, "\nprog: " + long_text + "|\n");
}

TEST(DiagnosticsTest, HeldMessagesKeepTheirOrderAroundOneLongerThanTheirBuffer) {
    const std::string long_text(100000, 'x');
    const child_result result = run_child([&] {
        initargs(1, program_only);
        hold_messages();  // standard error is a pipe of its own here
        warn("first");
        warn_text("again");
        warn_text("again");
        warn("%s", long_text.c_str());
        warn_text("again");
        warn("%d", 2);
        flush_messages();  // the child ends without the exit handlers
    });
    std::string expected;
    for (const std::string& text : {std::string("first"), std::string("again"), std::string("again"),
                                    long_text, std::string("again"), std::string("2")})
        expected += "\nprog: " + text + "\n";
    EXPECT_EQ(result.error_output, expected);
}

TEST(DiagnosticsTest, InstalledExitFunctionEndsTheRun) {
    struct unwound {
        int status;
    };
    initargs(1, program_only);
    set_exit_function([](int status) { throw unwound{status}; });
    testing::internal::CaptureStderr();
    try {
        err("unwinding");
        ADD_FAILURE() << "err returned";
    } catch (const unwound& u) {
        EXPECT_EQ(u.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nprog: unwinding\n");
    set_exit_function(nullptr);

    // One that returns does not let err return: the process exits all the same.
    const child_result result = run_child([] {
        set_exit_function([](int) {});
        syserr("returning");
    });
    EXPECT_EQ(result.status, 1);
}

// A pseudo-terminal for standard input and standard output, as when the program is called by hand.
void attach_terminal(bool input, bool output) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(99);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (terminal < 0) _exit(99);
    const int null_device = open("/dev/null", O_RDWR);
    dup2(input ? terminal : null_device, STDIN_FILENO);
    dup2(output ? terminal : null_device, STDOUT_FILENO);
}

std::string documentation() {
    std::string text;
    for (const char* const* line = sdoc; *line; ++line) text += std::string(*line) + "\n";
    return text;
}

TEST(DocumentationTest, PagesTheTwentyEightLinesOnStandardError) {
    const child_result result = run_child([] {
        attach_terminal(true, true);
        setenv("PAGER", "cat", 1);
        initargs(1, program_only);
        requestdoc(0);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, documentation());
    int lines = 0;
    for (char c : result.error_output) lines += c == '\n';
    EXPECT_EQ(lines, 28);
}

TEST(DocumentationTest, WhenTheTextIsRequested) {
    struct request_case {
        int flag;
        int words;  // command-line words after the program name
        bool input_terminal;
        bool output_terminal;
        bool pages;
    };
    const request_case cases[] = {
        {0, 0, true, true, true},   {0, 0, true, false, false}, {0, 0, false, true, false},
        {0, 1, true, true, false},  {1, 0, true, false, true},  {1, 0, false, true, false},
        {1, 1, true, true, false},  {2, 1, false, false, true}, {2, 2, true, true, false},
        {-1, 0, true, true, false},
    };
    static char word[] = "tape=x";
    static char* vector[] = {program, word, word, nullptr};
    for (const request_case& c : cases) {
        SCOPED_TRACE("flag " + std::to_string(c.flag) + ", words " + std::to_string(c.words) +
                     ", terminals " + std::to_string(c.input_terminal) + std::to_string(c.output_terminal));
        const child_result result = run_child([&] {
            attach_terminal(c.input_terminal, c.output_terminal);
            setenv("PAGER", "cat", 1);
            initargs(1 + c.words, vector);
            requestdoc(c.flag);
        });
        EXPECT_EQ(result.status, c.pages ? 1 : 0);
        EXPECT_EQ(result.error_output, c.pages ? documentation() : "");
    }
}

TEST(DocumentationTest, PagerCommandIsUsedWhole) {
    const child_result result = run_child([] {
        setenv("PAGER", (std::string(150, ' ') + "cat").c_str(), 1);
        pagedoc();
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, documentation());
}

TEST(DocumentationTest, WithoutAPipeTheTextGoesToStandardError) {
    const child_result result = run_child([] {
        setenv("PAGER", "cat", 1);
        const rlimit no_descriptors{0, 0};
        setrlimit(RLIMIT_NOFILE, &no_descriptors);  // popen cannot make its pipe
        // Nothing may run after the exit status is settled: without descriptors, a sanitizer's checks
        // in the destructors at exit would fail.
        set_exit_function([](int status) { _exit(status); });
        pagedoc();
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, documentation());
}

// The pager closes its input at once; whether the text is written before that is a race, so a write into
// the broken pipe happens in a fair share of the runs.
TEST(DocumentationTest, PagerThatReadsNothingStillEndsWithStatusOne) {
    for (int run = 0; run < 20; ++run) {
        const child_result result = run_child([] {
            setenv("PAGER", "exec 0<&-", 1);
            pagedoc();
        });
        ASSERT_EQ(result.status, 1) << "run " << run;
    }
}

}  // namespace
