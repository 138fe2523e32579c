// The input of a run: the tape device or byte stream, and in block mode the buffer that holds the current
// tape block, the block reads, file marks and the count of failed reads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "app/run_parameters.hpp"
#include "io/stream.hpp"

// The tape buffer holds the longest trace block: a 20-byte trace header, 255 extensions of 32 bytes and
// 65535 samples of 4 bytes.
inline constexpr int bloc1_bytes = 20 + 255 * 32 + 65535 * 4;

struct tape_input {
    int fd = -1;                // block mode only
    byte_stream* in = nullptr;  // the input stream, or in block mode the stream over bloc1
    std::int64_t start_position = 0;
    unsigned char* bloc1 = nullptr;
    int consecutive_errors = 0;
    // Block mode: the length of the last block read (0 a file mark, -1 a tolerated failure). Stream
    // mode: the length of the current shot's header record.
    int last_read_length = 0;

    tape_input() = default;
    tape_input(const tape_input&) = delete;
    tape_input& operator=(const tape_input&) = delete;
    ~tape_input();  // releases what a run ended early (by an unwinding exit function) still holds
};

// The system call that reads one tape block: read(2). Tests and fuzzers point it at a scripted tape.
using block_read_function = ssize_t (*)(int fd, void* buffer, size_t count);
extern block_read_function tape_read;

// Opens par.tape in par.mode, with the block buffer for block mode; ends the run when it cannot.
void open_tape(const run_parameters& par, tape_input& tape);

// Closes the input; a stream that failed to read ends the run with the system's reason.
void close_tape(const run_parameters& par, tape_input& tape);

// What a tape block read is for, which names it in the message of a failed read: the header record of
// shot `number`, or a block after trace `number` (the traces written so far).
enum class tape_block_kind { shot_header, trace };
struct tape_block_purpose {
    tape_block_kind kind;
    int number;
};

// Block mode: reads the next tape block into bloc1, rewinds the block stream over it and keeps its length
// in last_read_length. A failed read is reported (with verbose) and counted against errmax, and the run
// ends when that is exceeded. Returns the block length, 0 at a file mark, -1 after a tolerated failure.
int read_tape_block(const run_parameters& par, tape_input& tape, tape_block_purpose purpose);
