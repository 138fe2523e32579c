// The checked system and library calls, the decimal conversions and the string helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "par/par.hpp"

namespace {

// The array is writable because initargs takes a char* vector. The name returns in the expected
// messages as "prog:".
char program[] = "prog";
// Ends with a null pointer like a real argv. With a count of 1 it holds the program name and no
// parameters.
char* program_only[] = {program, nullptr};

// The program name is set before each test, and the children that EXPECT_EXIT starts inherit it.
// Tests that expect a message framed by "prog" need this fixture.
class CallsDeathTest : public testing::Test {
  protected:
    void SetUp() override { initargs(1, program_only); }
};

struct fatal_case {
    const char* label;
    std::function<void()> call;
    const char* message;  // a regular expression of the whole standard error
};

// Each call runs in a child process, so its exit ends neither the test nor the rest of the table,
// and nothing it opens or closes reaches the parent.
void expect_fatal(const std::vector<fatal_case>& cases) {
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The match is a search, so the patterns need their ^ and $ to rule out extra output
        // before or after the message.
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(1), c.message);
    }
}

// Both ends of a pipe, for calls that need a descriptor or a stream that cannot seek.
struct pipe_ends {
    // Stays -1 when pipe fails. Later calls then report a bad descriptor, and the close in the
    // destructor closes nothing.
    int read_end = -1;
    int write_end = -1;
    pipe_ends() {
        int ends[2];
        if (pipe(ends) == 0) {
            read_end = ends[0];
            write_end = ends[1];
        }
    }
    // In an expression such as elseek(pipe_ends().read_end, ...) the temporary lives until the
    // full expression ends, so the descriptor is still open during the call. A copied object would
    // close the same descriptors twice.
    ~pipe_ends() {
        close(read_end);
        close(write_end);
    }
};

// Unique to the process: ctest runs test cases side by side.
std::string temporary_path(const char* name) {
    return testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

TEST_F(CallsDeathTest, SystemCallFailuresGiveTheSystemsReason) {
    // The directory itself is absent. If only the file were, ecreat would create it instead of
    // failing.
    const std::string missing = temporary_path("no-such-dir/file");
    expect_fatal({
        {"open", [&] { eopen(missing.c_str(), O_RDONLY, 0); },
         "^\nprog: syscalls: eopen: open failed \\(No such file or directory\\)\n$"},
        {"creat", [&] { ecreat(missing.c_str(), 0600); },
         "^\nprog: syscalls: ecreat: creat failed \\(No such file or directory\\)\n$"},
        {"close", [] { eclose(-1); }, "^\nprog: syscalls: eclose: close failed \\(Bad file descriptor\\)\n$"},
        {"unlink", [&] { eunlink(missing.c_str()); },
         "^\nprog: syscalls: eunlink: unlink failed \\(No such file or directory\\)\n$"},
        {"lseek", [] { elseek(pipe_ends().read_end, 0, SEEK_SET); },
         "^\nprog: syscalls: elseek: lseek failed \\(Illegal seek\\)\n$"},
        // A real buffer: with a null one, an emulator that checks the buffer before the descriptor reports
        // a bad address instead.
        {"read",
         [] {
             char byte;
             eread(-1, &byte, 1);
         },
         "^\nprog: syscalls: eread: read failed \\(Bad file descriptor\\)\n$"},
        {"write", [] { ewrite(-1, "x", 1); },
         "^\nprog: syscalls: ewrite: write failed \\(Bad file descriptor\\)\n$"},
    });
}

// A write that transfers only part of its bytes without failing: a pipe that cannot wait for room.
TEST_F(CallsDeathTest, ShortWriteIsReportedAsFileTooLarge) {
    // The read end has to stay open although nobody reads: without a reader the write would raise
    // SIGPIPE instead of coming up short.
    pipe_ends ends;
    // A blocking write would wait forever for a reader to make room.
    ASSERT_EQ(fcntl(ends.write_end, F_SETFL, O_NONBLOCK), 0);
    // 1 << 20 is 1,048,576 bytes, against a default Linux pipe capacity of 65,536. The write
    // therefore returns a smaller count, and as a partial write sets no errno, the expected reason
    // has to come from ewrite itself.
    const std::vector<char> more_than_a_pipe_holds(1 << 20);
    EXPECT_EXIT(ewrite(ends.write_end, more_than_a_pipe_holds.data(), more_than_a_pipe_holds.size()),
                testing::ExitedWithCode(1),
                "^\nprog: syscalls: ewrite: write failed \\(File too large\\)\n$");
}

TEST(CallsTest, SystemCallsReturnTheirResults) {
    const std::string path = temporary_path("par_calls_file");
    // Opened for both directions because the same descriptor writes the text and reads it back.
    const int fd = eopen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(ewrite(fd, "abcdef", 6), 6);
    EXPECT_EQ(elseek(fd, 2, SEEK_SET), 2);
    char buffer[8] = {};
    // Six bytes less the two skipped leave four of the eight requested, and a short read is a
    // result, not a failure. The zeroed buffer supplies the terminator that the next comparison
    // needs.
    EXPECT_EQ(eread(fd, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "cdef");
    // End of file is returned as 0 and does not end the run.
    EXPECT_EQ(eread(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(eclose(fd), 0);
    EXPECT_EQ(eunlink(path.c_str()), 0);

    int ends[2];
    EXPECT_EQ(epipe(ends), 0);
    EXPECT_EQ(ewrite(ends[1], "x", 1), 1);
    EXPECT_EQ(eread(ends[0], buffer, 1), 1);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(CallsDeathTest, LibraryCallFailures) {
    const std::string missing = temporary_path("no-such-dir/file");
    expect_fatal({
        {"fopen", [&] { efopen(missing.c_str(), "r"); }, "^\nprog: subcalls: efopen: fopen failed\n$"},
        {"freopen", [&] { efreopen(missing.c_str(), "r", stdin); },
         "^\nprog: subcalls: efreopen: freopen failed\n$"},
        {"fdopen", [] { efdopen(-1, "r"); }, "^\nprog: subcalls: efdopen: fdopen failed\n$"},
        {"popen", [] { epopen("true", "x"); }, "^\nprog: subcalls: epopen: popen failed\n$"},
        {"fseek", [] { efseek(fdopen(pipe_ends().read_end, "r"), 0, SEEK_END); },
         "^\nprog: subcalls: efseek: fseek failed\n$"},
        {"fseeko", [] { efseeko(fdopen(pipe_ends().read_end, "r"), 0, SEEK_END); },
         "^\nprog: subcalls : efseeko: fseeko failed\n$"},
        {"ftell", [] { eftell(fdopen(pipe_ends().read_end, "r")); },
         "^\nprog: subcalls: eftell: ftell failed \\(Illegal seek\\)\n$"},
        {"fgetpos",
         [] {
             fpos_t position;
             // The temporary pipe outlives the call, so the failure comes from the pipe being
             // unable to seek and not from a closed descriptor.
             efgetpos(fdopen(pipe_ends().read_end, "r"), &position);
         },
         "^\nprog: subcalls: efgetpos: fgetpos failed \\(Illegal seek\\)\n$"},
        {"fflush",
         [] {
             // /dev/full accepts the open, and the text only enters the stream's buffer. The first
             // real write, made by the flush, is what fails.
             FILE* full = efopen("/dev/full", "w");
             std::fputs("x", full);
             efflush(full);
         },
         "^\nprog: subcalls: efflush: fflush failed\n$"},
        {"remove", [&] { eremove(missing.c_str()); },
         "^\nprog: subcalls: eremove: remove failed \\(No such file or directory\\)\n$"},
        {"rename", [&] { erename(missing.c_str(), missing.c_str()); },
         "^\nprog: subcalls: erename: rename failed \\(No such file or directory\\)\n$"},
        {"fread of zero-size items", [] { efread(nullptr, 0, 0, stdin); },
         "^\nprog: subcalls: efread: fread given 0 item size\n$"},
        {"fread error",
         [] {
             char buffer[4];
             // Reading a stream opened only for writing sets its error flag, which makes the short
             // count fatal. A short count at end of file is returned instead, as
             // LibraryCallsReturnTheirResults shows.
             efread(buffer, 1, 4, efopen("/dev/null", "w"));
         },
         "^\nprog: subcalls: efread: fread only 0 items of 4\n$"},
        {"fwrite error", [] { efwrite("abc", 1, 3, efopen("/dev/null", "r")); },
         "^\nprog: subcalls: efwrite: fwrite only 0 items of 3\n$"},
    });
}

TEST(CallsTest, LibraryCallsReturnTheirResults) {
    FILE* file = etmpfile();
    // The count is in items, not bytes: 3 items of 2 bytes, which is why the offset below is 6.
    EXPECT_EQ(efwrite("abcdef", 2, 3, file), 3u);
    EXPECT_EQ(efflush(file), 0);
    EXPECT_EQ(eftell(file), 6);
    EXPECT_EQ(efseeko(file, 1, SEEK_SET), 0);
    EXPECT_EQ(eftello(file), 1);
    fpos_t position;
    // Saves offset 1, to be handed back to efsetpos after the read has moved on.
    EXPECT_EQ(efgetpos(file, &position), 0);
    char buffer[8] = {};
    EXPECT_EQ(efread(buffer, 2, 4, file), 2u);  // short at end of file: 5 bytes make 2 whole items
    EXPECT_STREQ(buffer, "bcdef");
    EXPECT_EQ(efsetpos(file, &position), 0);
    EXPECT_EQ(efseek(file, 0, SEEK_END), 0);
    erewind(file);
    EXPECT_EQ(efread(buffer, 1, 1, file), 1u);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(efclose(file), 0);

    FILE* command = epopen("exit 3", "r");
    // The result is a wait status, which holds the exit code in its second byte: 3 << 8 is 768. A
    // command that fails is thus reported to the caller and does not end the run.
    EXPECT_EQ(epclose(command), 3 << 8);
}

TEST(CallsTest, TellOnAPipeNotesTheOffsetWidth) {
    pipe_ends ends;
    // The stream gets its own duplicate, since fclose closes the descriptor under it and the
    // destructor of ends closes the original.
    FILE* stream = fdopen(dup(ends.read_end), "r");
    testing::internal::CaptureStderr();
    // Unlike eftell, which ends the run on a pipe, eftello returns -1 after a note that carries no
    // program name. The expected note holds only where off_t has 8 bytes.
    EXPECT_EQ(eftello(stream), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sizeof(off_t)=8\n");
    std::fclose(stream);
}

// ---- conversions ---------------------------------------------------------------------------------

template <auto convert>
std::string converted(const char* text) {
    char digits[64];
    // The to_chars overload follows the converter's return type and gives the shortest text that
    // reads back as the same value, so a float prints as 3.4028235e+38 without the extra digits of
    // a double. No terminator is written, hence the end pointer.
    const auto end = std::to_chars(digits, digits + sizeof digits, convert(text)).ptr;
    return std::string(digits, end);
}

struct conversion_case {
    const char* converter;
    const char* text;
    const char* value;  // null: an overflow
};

// A name not listed here falls through to eatod, so a new converter needs its own line before its
// rows mean anything.
std::string convert_by_name(const char* converter, const char* text) {
    const std::string name = converter;
    if (name == "eatoh") return converted<eatoh>(text);
    if (name == "eatou") return converted<eatou>(text);
    if (name == "eatoi") return converted<eatoi>(text);
    if (name == "eatop") return converted<eatop>(text);
    if (name == "eatol") return converted<eatol>(text);
    if (name == "eatov") return converted<eatov>(text);
    if (name == "eatof") return converted<eatof>(text);
    return converted<eatod>(text);
}

// One table serves two tests: rows with a value go to ValuesInRange, rows with null to
// ValuesOutOfRange. Integer limits come in pairs, such as 32767 accepted and 32768 refused for
// eatoh. Text after the number is ignored, and text without a number gives 0. "-1" overflows for
// eatou and eatop but wraps to 2^64 - 1 for eatov. Infinity counts as overflow while nan passes. A
// double too small to represent, 1e-400, is refused, yet the subnormal float 1e-40 is kept.
const conversion_case conversion_cases[] = {
    {"eatoi", "2147483647", "2147483647"},
    {"eatoi", "-2147483648", "-2147483648"},
    {"eatoi", "2147483648", nullptr},
    {"eatoi", "99999999999999999999", nullptr},  // a range error of the conversion itself
    {"eatoi", "  7", "7"},
    {"eatoi", "12abc", "12"},
    {"eatoi", "abc", "0"},
    {"eatoi", "", "0"},
    {"eatoh", "-32768", "-32768"},
    {"eatoh", "32767", "32767"},
    {"eatoh", "32768", nullptr},
    {"eatou", "65535", "65535"},
    {"eatou", "65536", nullptr},
    {"eatou", "-1", nullptr},
    {"eatou", "-0", "0"},
    {"eatop", "4294967295", "4294967295"},
    {"eatop", "4294967296", nullptr},
    {"eatop", "-1", nullptr},
    {"eatol", "9223372036854775807", "9223372036854775807"},
    {"eatol", "-9223372036854775808", "-9223372036854775808"},
    {"eatol", "9223372036854775808", nullptr},
    {"eatov", "18446744073709551615", "18446744073709551615"},
    {"eatov", "-1", "18446744073709551615"},
    {"eatov", "18446744073709551616", nullptr},
    {"eatof", "1.5", "1.5"},
    {"eatof", "3.4028235e38", "3.4028235e+38"},
    {"eatof", "3.40282356e38", "3.4028235e+38"},  // above the largest float, but rounds down to it
    {"eatof", "3.4028236e38", nullptr},           // rounds to infinity
    {"eatof", "3.5e38", nullptr},
    {"eatof", "-3.5e38", nullptr},
    {"eatof", "inf", nullptr},
    {"eatof", "1e-40", "1e-40"},
    {"eatof", "nan", "nan"},
    {"eatod", "-1.7976931348623157e308", "-1.7976931348623157e+308"},
    {"eatod", "1e309", nullptr},
    {"eatod", "1e-400", nullptr},
    {"eatod", "-inf", nullptr},
    {"eatod", " 2.5x", "2.5"},
};

TEST(ConversionTest, ValuesInRange) {
    for (const conversion_case& c : conversion_cases) {
        // An overflow would end the whole test process here, so these rows are left to
        // ValuesOutOfRange, which runs them in children.
        if (!c.value) continue;
        SCOPED_TRACE(std::string(c.converter) + "(\"" + c.text + "\")");
        // The left side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(convert_by_name(c.converter, c.text), c.value);
    }
}

TEST_F(CallsDeathTest, ValuesOutOfRange) {
    for (const conversion_case& c : conversion_cases) {
        if (c.value) continue;
        SCOPED_TRACE(std::string(c.converter) + "(\"" + c.text + "\")");
        EXPECT_EXIT(convert_by_name(c.converter, c.text), testing::ExitedWithCode(1),
                    "^\nprog: atopkge: " + std::string(c.converter) + ": overflow\n$");
    }
}

// The C conversions set errno on a range error but do not clear it on success. A converter that
// trusted an old ERANGE would take "5" for an overflow and exit. errno is set again before each
// call because the previous one may have changed it.
TEST(ConversionTest, StaleRangeErrorIsNoOverflow) {
    errno = ERANGE;
    EXPECT_EQ(eatoi("5"), 5);
    errno = ERANGE;
    EXPECT_EQ(eatov("5"), 5u);
    errno = ERANGE;
    EXPECT_EQ(eatod("5"), 5.0);
}

// ---- string helpers ------------------------------------------------------------------------------

TEST(StringTest, ChopCopyAndReverse) {
    struct chop_case {
        const char* text;
        const char* chopped;
    };
    // Only the first element names its type, which is enough to deduce the list. The text is cut
    // at the comma: none keeps it whole, a leading one leaves it empty.
    for (const chop_case& c : {chop_case{"a,b", "a"}, {"abc", "abc"}, {",x", ""}, {"", ""}}) {
        // The filler exposes a missing terminator: without one, "a,b" would give "a######" instead
        // of "a".
        char out[8] = "#######";
        strchop(c.text, out);
        EXPECT_STREQ(out, c.chopped) << c.text;
    }
    for (const char* text : {"abc", ""}) {
        char* copy = kzp_strdup(text);
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        // The copy belongs to the caller and is released with free, as are the strings from
        // kzp_strrev.
        std::free(copy);
    }
    char* reversed = kzp_strrev("abc");
    EXPECT_STREQ(reversed, "cba");
    std::free(reversed);
    reversed = kzp_strrev("");
    // Empty input must still give an allocated empty string. The assertion stops the test on null
    // before the text is compared.
    ASSERT_NE(reversed, nullptr);
    EXPECT_STREQ(reversed, "");
    std::free(reversed);
}

}  // namespace
