// Tape files and the emulated record drive.
#include "segdgen/tape_file.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace segd_writer {

namespace {

// Bytes the socket may hold on their way to the program: several of the longest trace blocks (270320
// bytes), so that the player seldom waits for it.
constexpr int send_buffer_bytes = 8 << 20;

// Shifting takes the low byte first whatever the host's byte order: a length of 300 (0x12C) goes
// out as 2C 01 00 00.
void append_length(bytes& out, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

}  // namespace

void append_tape_file_block(bytes& out, std::span<const std::uint8_t> tape_block) {
    // A block of exactly 0xFFFFFFFF bytes is refused too, because its length would read back as a
    // failed read. The check must precede the cast below, which would drop the high bits of a
    // larger size.
    if (tape_block.size() >= failed_read_length) throw std::invalid_argument("tape block of 4 GiB or more");
    append_length(out, static_cast<std::uint32_t>(tape_block.size()));
    out.insert(out.end(), tape_block.begin(), tape_block.end());
}

void append_failed_read(bytes& out) {
    append_length(out, failed_read_length);
}

bytes tape_file(const tape& t) {
    bytes out;
    for (const bytes& b : t) append_tape_file_block(out, b);
    return out;
}

bool take_tape_file_read(std::span<const std::uint8_t>& file, tape_file_read& read) {
    if (file.empty()) return false;
    // With 1 to 3 bytes left, these are taken as an incomplete length, so the file still becomes
    // empty and a loop over the reads ends.
    const std::size_t length_bytes = std::min<std::size_t>(4, file.size());
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < length_bytes; ++i) length |= std::uint32_t{file[i]} << (8 * i);
    file = file.subspan(length_bytes);
    read.fails = length_bytes == 4 && length == failed_read_length;
    // An incomplete length or the failed-read marker asks for no bytes; taken as a size, the
    // marker would swallow the rest of the file.
    const std::size_t wanted = length_bytes < 4 || read.fails ? 0 : length;
    const std::size_t size = std::min(wanted, file.size());
    read.cut = length_bytes < 4 || size < wanted;
    // The block is a view into the caller's bytes, not a copy. With length 10 and 6 bytes left it
    // holds those 6 and cut is set.
    read.block = file.first(size);
    file = file.subspan(size);
    return true;
}

tape parse_tape_file(std::span<const std::uint8_t> file) {
    tape t;
    tape_file_read read;
    while (take_tape_file_read(file, read)) {
        if (read.cut) throw std::invalid_argument("tape file cut inside a read");
        if (read.fails) throw std::invalid_argument("tape file with a failed read");
        t.emplace_back(read.block.begin(), read.block.end());
    }
    return t;
}

ssize_t read_tape_file(std::span<const std::uint8_t>& unread, void* buffer, std::size_t count) {
    tape_file_read read;
    if (!take_tape_file_read(unread, read)) return 0;
    if (read.fails) {
        errno = EIO;
        return -1;
    }
    // The read has already been taken off whole, so what exceeds count is lost: a 100-byte block
    // read with count 32 returns 32, and the next call starts at the following block.
    const std::size_t length = std::min(count, read.block.size());
    // The test keeps memcpy from being called with the null pointer that an empty block may hold.
    if (length > 0) std::memcpy(buffer, read.block.data(), length);
    return static_cast<ssize_t>(length);
}

tape_drive open_tape_drive() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    // Beyond net.core.wmem_max only a privileged process can enlarge the buffer; either size takes the
    // blocks of a SEG-D tape.
    if (setsockopt(ends[0], SOL_SOCKET, SO_SNDBUFFORCE, &send_buffer_bytes, sizeof send_buffer_bytes) != 0 &&
        setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes) != 0) {
        throw std::system_error(errno, std::generic_category(), "setsockopt SO_SNDBUF");
    }
    // The tape end is the one whose send buffer was enlarged. The struct closes nothing itself, so
    // both descriptors are the caller's to close.
    return {ends[0], ends[1]};
}

int send_tape_block(int tape_end, std::span<const std::uint8_t> block) {
    // MSG_NOSIGNAL turns a vanished reader into an EPIPE result instead of a SIGPIPE that would
    // end the process. A SOCK_SEQPACKET message goes out whole or fails, so there is no partial
    // count to continue from.
    while (send(tape_end, block.data(), block.size(), MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace segd_writer
