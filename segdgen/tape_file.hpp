// Tapes outside a tape drive: the tape file, which holds the reads of a record device one after another,
// and the emulated drive that plays blocks to a program over a SOCK_SEQPACKET socket.
//
// A tape file holds each read as a 4-byte little-endian length and that many bytes. Length 0 is a file
// mark (a read of 0 bytes); length 0xFFFFFFFF is a failed read, with no bytes after it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace segd_writer {

using bytes = std::vector<std::uint8_t>;
// Tape blocks as one read each returns them; an empty block is a file mark.
using tape = std::vector<bytes>;

inline constexpr std::uint32_t failed_read_length = 0xFFFFFFFF;

void append_tape_file_block(bytes& out, std::span<const std::uint8_t> tape_block);
void append_failed_read(bytes& out);
bytes tape_file(const tape& t);

// One read of a tape file.
struct tape_file_read {
    std::span<const std::uint8_t> block;  // empty for a file mark and a failed read
    bool fails = false;
    bool cut = false;  // the file ended inside its length or its bytes: block holds what is there
};

// Takes the next read off the front of `file`; false when it is empty.
bool take_tape_file_read(std::span<const std::uint8_t>& file, tape_file_read& read);

// The blocks of a tape file without failed reads; throws std::invalid_argument for a cut or failed read.
tape parse_tape_file(std::span<const std::uint8_t> file);

// A tape file played as a record device: one read(2) per call, into buffer (cut to count), from the reads
// that `unread` still holds. 0 at a file mark and once the file is used up; -1 with errno EIO for a failed
// read. Any bytes make a tape: a read cut short delivers the bytes that are there.
ssize_t read_tape_file(std::span<const std::uint8_t>& unread, void* buffer, std::size_t count);

// ---- The emulated drive ----

// Both ends of a SOCK_SEQPACKET socket pair, which keeps one message per read, as a record device does:
// each read(2) at device_end returns one whole block, and 0 bytes for an empty message (a file mark).
// tape_end's send buffer takes the longest SEG-D trace block several times over. Throws std::system_error
// when the pair cannot be had.
struct tape_drive {
    int tape_end = -1;
    int device_end = -1;
};
tape_drive open_tape_drive();

// Sends one block as one message (retrying after a signal); 0, or the errno of the failure (EPIPE or
// ECONNRESET when the device end is no longer read).
int send_tape_block(int tape_end, std::span<const std::uint8_t> block);

}  // namespace segd_writer
