// tape_replay: plays a tape file into a program as a record device would, to time block mode without a
// tape drive.
//
//   tape_replay TAPE_FILE PROGRAM [WORD...]
//
// The tape file holds each tape block as a 4-byte little-endian length and its bytes, a length of 0 being
// a file mark (segdgen mode=tape writes one). PROGRAM runs with one end of a SOCK_SEQPACKET socket pair as
// its standard input and /dev/null as its standard output; every block goes over the socket as one
// message, so that each read(2) of the program returns exactly one block, and 0 bytes at a file mark.
// When the program has ended, one line goes to standard output:
//
//   elapsed_ns=N max_rss_kib=N status=N
//
// the wall time from its start to its end, its peak resident memory, and its exit status (128 + the signal
// for a program killed by one). tape_replay exits with that status, or 2 when it cannot do its own work.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A tape block can be no longer than this; a SEG-D trace block is at most 270320 bytes.
constexpr std::size_t max_block_bytes = 1 << 20;
// Bytes the socket may hold on their way to the program: several blocks, so that it never waits for us.
constexpr int send_buffer_bytes = 8 << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tape_replay: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// The tape file, read in large chunks; blocks are handed out in place.
struct tape_file {
    int fd = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(2 * max_block_bytes);
    std::size_t begin = 0;          // first byte not handed out
    std::size_t end = 0;            // one past the last byte read
    const char* problem = nullptr;  // why the replay stopped before the end of the tape file
};

// Makes count bytes available at tape.begin; false when the file ends first.
bool fill(tape_file& tape, std::size_t count) {
    if (tape.end - tape.begin >= count) return true;
    std::memmove(tape.buffer.data(), tape.buffer.data() + tape.begin, tape.end - tape.begin);
    tape.end -= tape.begin;
    tape.begin = 0;
    while (tape.end < count) {
        const ssize_t got = read(tape.fd, tape.buffer.data() + tape.end, tape.buffer.size() - tape.end);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) tape.problem = std::strerror(errno);
        if (got <= 0) return false;
        tape.end += static_cast<std::size_t>(got);
    }
    return true;
}

struct tape_block {
    const unsigned char* data;
    std::size_t size;
};

// The next block of the tape file; false at its end, or with tape.problem set when it is not sound.
bool next_block(tape_file& tape, tape_block& block) {
    if (!fill(tape, 4)) {
        if (!tape.problem && tape.end != tape.begin)
            tape.problem = "the tape file ends inside a block length";
        return false;
    }
    const unsigned char* prefix = tape.buffer.data() + tape.begin;
    const std::size_t size = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | std::size_t{prefix[3]} << 24;
    if (size > max_block_bytes) {
        tape.problem = "a tape block is longer than 1 MiB";
        return false;
    }
    if (!fill(tape, 4 + size)) {
        if (!tape.problem) tape.problem = "the tape file ends inside a block";
        return false;
    }
    block = {tape.buffer.data() + tape.begin + 4, size};
    tape.begin += 4 + size;
    return true;
}

// Beyond net.core.wmem_max only a privileged process can enlarge the buffer; either size does for the
// blocks of a SEG-D tape.
void enlarge_send_buffer(int socket) {
    if (setsockopt(socket, SOL_SOCKET, SO_SNDBUFFORCE, &send_buffer_bytes, sizeof send_buffer_bytes) == 0)
        return;
    if (setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes) != 0)
        fail("setsockopt SO_SNDBUF failed");
}

// Sends one block as one message; false when the program no longer reads, or with problem set when the
// send failed.
bool send_block(int socket, const tape_block& block, const char*& problem) {
    for (;;) {
        if (send(socket, block.data, block.size, MSG_NOSIGNAL) >= 0) return true;
        if (errno == EINTR) continue;
        if (errno == EMSGSIZE) {
            problem = "a tape block does not fit in the socket's send buffer (net.core.wmem_max)";
        } else if (errno != EPIPE && errno != ECONNRESET) {
            problem = std::strerror(errno);
        }
        return false;
    }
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
    tape_file tape;
    tape.fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (tape.fd < 0) fail("cannot open the tape file");

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) fail("socketpair failed");
    const int tape_end = sockets[0];
    const int device_end = sockets[1];
    enlarge_send_buffer(tape_end);

    const auto start = std::chrono::steady_clock::now();
    const pid_t program = fork();
    if (program < 0) fail("fork failed");
    if (program == 0) run_program(device_end, argv + 2);
    close(device_end);

    tape_block block;
    while (next_block(tape, block) && send_block(tape_end, block, tape.problem)) {
    }
    // From here on every read of the program returns 0, as after the last file mark, so that it ends also
    // when a fault of the tape file stopped the replay early.
    close(tape_end);

    int status = 0;
    rusage usage{};
    while (wait4(program, &status, 0, &usage) < 0) {
        if (errno != EINTR) fail("wait4 failed");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("elapsed_ns=%lld max_rss_kib=%ld status=%d\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                usage.ru_maxrss, exit_status(status));
    if (tape.problem) {
        std::fprintf(stderr, "tape_replay: %s: %s\n", argv[1], tape.problem);
        return 2;
    }
    return exit_status(status);
}
