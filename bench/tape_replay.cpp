// tape_replay: plays a tape file into a program as a record device would, to time block mode without a
// tape drive.
//
//   tape_replay TAPE_FILE PROGRAM [WORD...]
//
// The tape file (segdgen/tape_file.hpp; segdgen mode=tape writes one) holds each tape block as a 4-byte
// little-endian length and its bytes, a length of 0 being a file mark. PROGRAM runs with the device end of
// the emulated drive (a SOCK_SEQPACKET socket pair) as its standard input and /dev/null as its standard
// output; every block goes over the socket as one message, so that each read(2) of the program returns
// exactly one block, and 0 bytes at a file mark.
// When the program has ended, one line goes to standard output:
//
//   elapsed_ns=N max_rss_kib=N status=N
//
// the wall time from its start to its end, its peak resident memory, and its exit status (128 + the signal
// for a program killed by one). tape_replay exits with that status, or 2 when it cannot do its own work.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include "segdgen/tape_file.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tape_replay: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// The whole tape file, read into memory: the rest of a pipe's bytes, which have no size to map.
std::span<const std::uint8_t> read_whole(int fd) {
    static std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read the tape file");
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(fd);
    return bytes;
}

// The whole tape file, mapped when it is a regular file: its blocks go to the socket in place.
std::span<const std::uint8_t> map_tape_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open the tape file");
    struct stat status {};
    if (fstat(fd, &status) != 0) fail("cannot stat the tape file");
    if (!S_ISREG(status.st_mode)) return read_whole(fd);
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
        close(fd);
        return {};
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) fail("cannot map the tape file");
    close(fd);
    return {static_cast<const std::uint8_t*>(mapped), size};
}

// Plays the tape file's reads until it ends, the program stops reading, or a read cannot be played; the
// problem that stopped it early, or null.
const char* play(std::span<const std::uint8_t> file, int tape_end) {
    segd_writer::tape_file_read read;
    while (segd_writer::take_tape_file_read(file, read)) {
        if (read.cut) return "the tape file ends inside a read";
        if (read.fails) return "a failed read cannot be played over a socket";
        const int failure = segd_writer::send_tape_block(tape_end, read.block);
        if (failure == EMSGSIZE)
            return "a tape block does not fit in the socket's send buffer (net.core.wmem_max)";
        if (failure == EPIPE || failure == ECONNRESET) return nullptr;
        if (failure != 0) return std::strerror(failure);
    }
    return nullptr;
}

[[noreturn]] void run_program(int socket, char** argv) {
    const int null_device = open("/dev/null", O_WRONLY);
    if (null_device < 0 || dup2(socket, STDIN_FILENO) < 0 || dup2(null_device, STDOUT_FILENO) < 0) {
        std::perror("tape_replay: redirection failed");
        _exit(127);
    }
    close(null_device);
    close(socket);
    execv(argv[0], argv);
    std::perror("tape_replay: exec failed");
    _exit(127);
}

int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tape_replay TAPE_FILE PROGRAM [WORD...]\n", stderr);
        return 2;
    }
    const std::span<const std::uint8_t> file = map_tape_file(argv[1]);
    segd_writer::tape_drive drive;
    try {
        drive = segd_writer::open_tape_drive();
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "tape_replay: %s\n", failure.what());
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t program = fork();
    if (program < 0) fail("fork failed");
    if (program == 0) run_program(drive.device_end, argv + 2);
    close(drive.device_end);

    const char* problem = play(file, drive.tape_end);
    // From here on every read of the program returns 0, as after the last file mark, so that it ends also
    // when a fault of the tape file stopped the replay early.
    close(drive.tape_end);

    int status = 0;
    rusage usage{};
    while (wait4(program, &status, 0, &usage) < 0) {
        if (errno != EINTR) fail("wait4 failed");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("elapsed_ns=%lld max_rss_kib=%ld status=%d\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                usage.ru_maxrss, exit_status(status));
    if (problem) {
        std::fprintf(stderr, "tape_replay: %s: %s\n", argv[1], problem);
        return 2;
    }
    return exit_status(status);
}
