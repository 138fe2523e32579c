// Running varnock as its users do, for the end-to-end tests.
#include "tests/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/driver.hpp"
#include "app/tape_input.hpp"
#include "segd/decode.hpp"

// Runs varnock for the tests in two ways: as a spawned child fed through a pipe, an emulated tape
// drive or a given descriptor, or in a forked copy of the test process whose tape reads come from
// memory. Spawned runs of varnock go through spawn_varnock, which builds the command line, and
// spawn_program, which wires the descriptors. Except in the paused run, collect then drains both
// outputs, feeds the input and reaps the child. The parent has to close its copies of the child's
// pipe ends, because reading stops only at end of file. The rest builds input bytes and scratch
// files and compares trace records.
extern char** environ;

namespace {

// The message is taken from errno, so the call under test must come directly before, or errno must
// be set by hand as spawn_program does.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// On a pipe, the end comes only when every copy of the write end is closed. An error other than
// EINTR ends the reading the same way, and the bytes read so far are returned.
bytes read_all(int fd) {
    bytes all;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return all;
        all.insert(all.end(), chunk, chunk + got);
    }
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part of the data, so the loop goes on from where the last one
        // stopped. A reader that has gone shows up here as an error only because spawn_program
        // ignores SIGPIPE.
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;  // the program stopped reading: what it did not take is lost, as on a pipe
        data += put;
        size -= put;
    }
}

int exit_status(int wait_status) {
    // A child ended by signal 9 gives 137, the number a shell would report.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Collects standard output and standard error of a child while `feed` writes its input.
template <class Feed>
run_result collect(pid_t child, int out_fd, int err_fd, Feed feed) {
    run_result result;
    // Both outputs and the input are served at the same time: a pipe holds a limited amount, and a
    // child blocked on one of them while the test waited on another would hang both. The two
    // readers fill different members of `result`, so they need no lock.
    std::thread errors([&] {
        const bytes text = read_all(err_fd);
        result.err.assign(text.begin(), text.end());
    });
    // `feed` must close the write end itself when it is done, or a child that reads to the end of
    // its input never finishes. What it captures by reference has to live until the join below.
    std::thread input(feed);
    result.out = read_all(out_fd);
    input.join();
    errors.join();
    close(out_fd);
    close(err_fd);
    int wait_status = 0;
    // Reaped only after both outputs were read to their end, so the child cannot be stuck on a
    // full pipe here. A wait interrupted by a signal is repeated.
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = exit_status(wait_status);
    return result;
}

// The pointers lead into the strings of `words`, which must therefore outlive the result and stay
// unchanged. The null pointer at the end is what exec and main expect.
std::vector<char*> argument_vector(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts `program` (looked up on the PATH without a slash) with the argument vector `all` and `input_fd` as
// its standard input, standard error on a pipe, and standard output on a pipe too, or on `output_fd` when
// that is given (closed when it is -1); with errors_to_output, standard error goes where standard output
// does.
pid_t spawn_program(const std::string& program, std::vector<std::string> all, int input_fd, int& out_fd,
                    int& err_fd, std::optional<int> output_fd = std::nullopt, bool errors_to_output = false) {
    // The test writes input a program may stop reading; the program inherits this, as from a shell that
    // ignores the signal.
    signal(SIGPIPE, SIG_IGN);
    std::vector<char*> argv = argument_vector(all);
    int out[2], errs[2];
    // Close-on-exec keeps these ends out of the started program, which gets only the copies that
    // dup2 makes on descriptors 0 to 2. A stray copy of a write end would keep the reader from
    // seeing the end.
    check(pipe2(out, O_CLOEXEC) == 0 && pipe2(errs, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added here.
    posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    if (!output_fd) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else if (*output_fd < 0) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, *output_fd, STDOUT_FILENO);
    }
    if (errors_to_output) {
        // Copies whatever standard output has become by now, so this must be added after the
        // actions for standard output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
    }
    pid_t child = 0;
    // posix_spawnp returns the error number instead of setting errno, hence the assignment before
    // check.
    const int failed = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    errno = failed;
    check(failed == 0, ("posix_spawn " + program).c_str());
    // With these copies left open, read_all would wait for ever on the test's own write ends. When
    // an output goes elsewhere, closing them leaves its pipe without a writer, and it reads as
    // empty at once.
    close(out[1]);
    close(errs[1]);
    out_fd = out[0];
    err_fd = errs[0];
    return child;
}

pid_t spawn_varnock(const std::vector<std::string>& words, int input_fd, int& out_fd, int& err_fd,
                    std::optional<int> output_fd = std::nullopt, bool errors_to_output = false) {
    // A cross build runs the program through its emulator (qemu-user), whose -0 gives the program its
    // argv[0], so that messages carry the name a user sees.
    std::vector<std::string> all{VARNOCK_EMULATOR};
    std::string program = VARNOCK_BINARY;
    // Without an emulator the binary is started directly, and only its argv[0] reads varnock. With
    // an emulator E and the word ns=64, the vector becomes E, -0, varnock, the binary, ns=64.
    if (all.empty()) {
        all.push_back("varnock");
    } else {
        program = all.front();
        all.insert(all.end(), {"-0", "varnock", VARNOCK_BINARY});
    }
    all.insert(all.end(), words.begin(), words.end());
    return spawn_program(program, all, input_fd, out_fd, err_fd, output_fd, errors_to_output);
}

}  // namespace

run_result run_varnock(const std::vector<std::string>& words, const bytes& input) {
    int in[2];
    check(pipe2(in, O_CLOEXEC) == 0, "pipe");
    int out_fd, err_fd;
    const pid_t child = spawn_varnock(words, in[0], out_fd, err_fd);
    // The child has its own copy as standard input. Once the child ends, no reader is left and
    // write_all gets an error instead of blocking on a full pipe.
    close(in[0]);
    return collect(child, out_fd, err_fd, [&] {
        write_all(in[1], input.data(), input.size());
        close(in[1]);
    });
}

run_result run_varnock_on(const std::vector<std::string>& words, int input_fd, std::optional<int> output_fd,
                          bool errors_to_output) {
    int out_fd, err_fd;
    const pid_t child = spawn_varnock(words, input_fd, out_fd, err_fd, output_fd, errors_to_output);
    // There is nothing to feed: `input_fd` stays the caller's, to fill before the run and to close
    // after it.
    return collect(child, out_fd, err_fd, [] {});
}

run_result run_on(input_kind kind, std::vector<std::string> words, const segd_writer::shot& s) {
    if (kind == input_kind::stream) {
        // `words` is a copy, so the mode's own words can go in front of the caller's.
        words.insert(words.begin(), {"tape=-", "use_stdio=1"});
        return run_varnock(words, segd_writer::shot_stream(s));
    }
    words.insert(words.begin(), "tape=-");
    return run_varnock_on_tape(words, segd_writer::tape_of(std::vector{s}));
}

run_result run_varnock_on_tape(const std::vector<std::string>& words, const segd_writer::tape& blocks,
                               std::optional<int> output_fd, bool errors_to_output) {
    const segd_writer::tape_drive drive = segd_writer::open_tape_drive();
    int out_fd, err_fd;
    const pid_t child = spawn_varnock(words, drive.device_end, out_fd, err_fd, output_fd, errors_to_output);
    // Only the child should hold the device end while the blocks are sent.
    close(drive.device_end);
    return collect(child, out_fd, err_fd, [&] {
        for (const bytes& block : blocks) {
            // A block that cannot be sent ends the feeding, and the later ones are dropped.
            // Closing the tape end afterwards marks the end of the input.
            if (segd_writer::send_tape_block(drive.tape_end, block) != 0) break;
        }
        close(drive.tape_end);
    });
}

bytes tape_file_failing(const segd_writer::tape& blocks, const std::vector<std::size_t>& failing) {
    bytes file;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        // A failed read takes the place of block k, whose bytes are left out: three blocks with
        // failing {1} give block 0, a failure, block 2. Numbers past the last block have no
        // effect.
        if (std::find(failing.begin(), failing.end(), k) != failing.end()) {
            segd_writer::append_failed_read(file);
        } else {
            segd_writer::append_tape_file_block(file, blocks[k]);
        }
    }
    return file;
}

paused_run run_varnock_paused(const std::vector<std::string>& words, const bytes& first,
                              const std::string& awaited, const bytes& rest, int signal_number) {
    int in[2];
    check(pipe2(in, O_CLOEXEC) == 0, "pipe");
    int out_fd, err_fd;
    const pid_t child = spawn_varnock(words, in[0], out_fd, err_fd);
    close(in[0]);
    paused_run paused;
    // Standard output is drained from the start, so that a child with many traces to write does
    // not block before it prints the awaited message.
    std::thread output([&] { paused.run.out = read_all(out_fd); });
    write_all(in[1], first.data(), first.size());
    std::string& seen = paused.messages_while_waiting;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The text is searched as a whole after each read, so `awaited` is found even when it arrives
    // in pieces. `seen` may hold more than that, since a read takes whatever is there.
    while (seen.find(awaited) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        pollfd ready{err_fd, POLLIN, 0};
        // Waits at most 100 ms at a time, so that the deadline is checked even while the child
        // prints nothing.
        if (poll(&ready, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(err_fd, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, got);
    }
    if (signal_number != 0) {
        // Sent while the input is still open: were it closed first, the child could see the end of
        // its input before the signal.
        kill(child, signal_number);
    } else {
        write_all(in[1], rest.data(), rest.size());
    }
    close(in[1]);
    const bytes later = read_all(err_fd);
    // The thread writes into `paused`, so it must have ended before that is returned.
    output.join();
    close(out_fd);
    close(err_fd);
    paused.run.err = seen + std::string(later.begin(), later.end());
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    paused.run.status = exit_status(wait_status);
    return paused;
}

namespace {

// What is left of the tape file for read_from_tape_file, which has no parameter to carry it. It is
// set only in the forked child.
std::span<const std::uint8_t> unread_tape_file;

// Takes the arguments of read(2) so that it can stand in for tape_read; the descriptor is ignored.
ssize_t read_from_tape_file(int, void* buffer, size_t count) {
    return segd_writer::read_tape_file(unread_tape_file, buffer, count);
}

}  // namespace

run_result run_varnock_scripted(const std::vector<std::string>& words, const bytes& tape_file) {
    std::vector<std::string> all{"varnock"};
    all.insert(all.end(), words.begin(), words.end());
    int out[2], errs[2];
    check(pipe(out) == 0 && pipe(errs) == 0, "pipe");
    // Text still in the stdio buffers would be copied by fork, and the child would write it a
    // second time, into its captured output, on exit.
    std::fflush(nullptr);
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(errs[1], STDERR_FILENO);
        close(out[0]);
        close(errs[0]);
        // The blocks come through tape_read, so standard input only needs to be something valid
        // and empty.
        const int no_input = open("/dev/null", O_RDONLY);
        dup2(no_input, STDIN_FILENO);
        // Points into the child's own copy of the caller's bytes, which lasts because the child
        // never returns from this function.
        unread_tape_file = tape_file;
        tape_read = read_from_tape_file;
        sfstdout_setup();
        std::vector<char*> argv = argument_vector(all);
        // The child must exit here; returning would let it carry on with the test program's
        // remaining tests beside the parent. The size leaves out the null pointer that ends argv.
        std::exit(varnock_main(static_cast<int>(all.size()), argv.data()));
    }
    close(out[1]);
    close(errs[1]);
    return collect(child, out[0], errs[0], [] {});
}

bool under_emulator() {
    return !std::vector<std::string>{VARNOCK_EMULATOR}.empty();
}

std::string scratch_file(const std::string& name, const bytes& content) {
    // Made on the first call and shared by later ones, so a second file of the same name replaces
    // the first.
    static const std::filesystem::path directory = [] {
        // mkdtemp writes the chosen name over the six X in place, so it needs a buffer it may
        // change.
        std::string pattern = testing::TempDir() + "varnock-test-XXXXXX";
        check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        // Static so that the function given to atexit, which can capture nothing, can reach it.
        static const std::string made = pattern;
        std::atexit([] { std::filesystem::remove_all(made); });
        return std::filesystem::path(made);
    }();
    const std::string path = directory / name;
    FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "fopen");
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

stream_ptr memory_stream(const bytes& data, std::size_t size) {
    // The default SIZE_MAX is cut down to the length of the data; a smaller size gives a stream
    // that ends early.
    return stream_ptr(sfnew_memory(data.data(), std::min(size, data.size())));
}

bytes block(std::size_t size, std::initializer_list<std::pair<int, std::uint8_t>> values) {
    bytes data(size, 0);
    // {3, 0x80} sets data[2]. at() throws for a number past the end and also for 0, which turns
    // into a huge index.
    for (const auto& [byte_number, value] : values) data.at(byte_number - 1) = value;
    return data;
}

segd_writer::shot counted_by_record_length(unsigned samples, unsigned record_length) {
    segd_writer::shot s = segd_writer::simple_shot({.traces_per_set = 3, .samples = samples});
    // Takes away the other two sources of a count. `samples` is what the traces really hold and
    // `record_length` what the header states; nothing here checks that they agree.
    for (segd_writer::channel_set& set : s.scan_types[0].channel_sets) set.end_time = 0;
    for (segd_writer::trace& t : s.traces) t.extensions = 0;
    s.record_length = record_length;
    return s;
}

std::string samples_dir() {
    const char* setting = std::getenv("VARNOCK_SAMPLES_DIR");
    // A variable set to an empty string counts as not set.
    return setting && *setting ? setting : VARNOCK_SAMPLES_DIR;
}

std::string samples_missing() {
    const std::string folder = samples_dir();
    if (std::filesystem::is_directory(folder)) return "";
    return "no recorders' sample files at " + folder +
           ": set VARNOCK_SAMPLES_DIR (in the environment, or to CMake) to their folder";
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string golden(const std::string& name) {
    const bytes text = read_file(std::string(VARNOCK_SOURCE_DIR) + "/tests/golden/" + name);
    return std::string(text.begin(), text.end());
}

std::string message(const std::string& text) {
    // A text that ends in a newline of its own comes out with two.
    return "\nvarnock: " + text + "\n";
}

namespace {

// Splits a stream of trace records by the sample count at bytes 115-116 of each header.
std::vector<bytes> records_of(const bytes& stream) {
    std::vector<bytes> records;
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t length = stream.size() - at;
        // A tail too short for a header becomes a record of its own, so stray bytes show up in the
        // comparison.
        if (length >= 240) {
            std::uint16_t samples;
            // The count is read in this machine's byte order.
            std::memcpy(&samples, &stream[at + 114], sizeof samples);
            // 101 samples make a record of 240 + 404 = 644 bytes, cut to what is left of the
            // stream. Even a count of 0 moves on by 240 bytes, so the loop ends.
            length = std::min(length, 240 + 4 * std::size_t{samples});
        }
        records.emplace_back(stream.begin() + at, stream.begin() + at + length);
        at += length;
    }
    return records;
}

}  // namespace

testing::AssertionResult same_records(const bytes& actual, const bytes& expected) {
    const std::vector<bytes> got = records_of(actual), want = records_of(expected);
    for (std::size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
        if (got[k] == want[k]) continue;
        std::size_t at = 0;
        while (at < std::min(got[k].size(), want[k].size()) && got[k][at] == want[k][at]) ++at;
        return testing::AssertionFailure() << "record " << k << " differs first at byte " << at + 1 << " (of "
                                           << got[k].size() << ", expected " << want[k].size() << ")";
    }
    // Compared only after the shared records agree, so a difference in content is reported before
    // a difference in number.
    if (got.size() != want.size()) {
        return testing::AssertionFailure() << got.size() << " records, expected " << want.size();
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult reads_back_as(const bytes& segy, const bytes& records,
                                       const std::vector<std::string>& texts) {
    // The first word is only the script's argv[0]; PYTHON3_BINARY decides what runs. The records
    // are in native byte order, so the script is told which that is.
    std::vector<std::string> all{"python3", SEGY_READBACK_SCRIPT, scratch_file("read_back.sgy", segy),
                                 scratch_file("read_back.records", records),
                                 std::endian::native == std::endian::big ? "big" : "little"};
    all.insert(all.end(), texts.begin(), texts.end());
    const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_fd, err_fd;
    const pid_t child = spawn_program(PYTHON3_BINARY, all, no_input, out_fd, err_fd);
    close(no_input);
    const run_result run = collect(child, out_fd, err_fd, [] {});
    if (run.status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "segy_readback.py ended with status " << run.status << ":\n"
                                       << std::string(run.out.begin(), run.out.end()) << run.err;
}

namespace {

// A test program run with VARNOCK_CPU naming a decoder version that this processor cannot run (the
// decoder_version.* cases of CTest) skips all its tests, saying so, rather than fail them all.
class forced_decoder_version : public testing::Environment {
  public:
    void SetUp() override {
        const char* forced = std::getenv("VARNOCK_CPU");
        if (!forced) return;
        for (const decoder_version version : decoder_versions) {
            // A name that matches no known version passes through without a skip.
            if (std::strcmp(decoder_version_name(version), forced) == 0 &&
                !decoder_version_available(version))
                GTEST_SKIP() << "VARNOCK_CPU=" << forced << ": decoder version not on this processor";
        }
    }
};

// Registered while the program's globals are set up, before the tests run. GoogleTest owns the
// object and deletes it.
[[maybe_unused]] testing::Environment* const forced_decoder_check =
    testing::AddGlobalTestEnvironment(new forced_decoder_version);

}  // namespace
