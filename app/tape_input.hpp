// The input of a run: the tape device or byte stream, and in block mode the buffer that holds the current
// tape block, the block reads, file marks and the count of failed reads. The input mode is decided here:
// the shot and trace loops ask for the blocks they need, and in stream mode those requests do nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/stream.hpp"

// How the input reaches the program: one tape block per read, or one continuous byte stream.
enum class input_mode { block, stream };

// What the run's parameters say of its input: the tape parameter (a path, "-" for standard input) and mode,
// the failed block reads tolerated in a row, and whether opening and closing are reported.
struct tape_settings {
    const char* name = "-";
    input_mode mode = input_mode::block;
    int errmax = 0;
    bool verbose = false;
};

// The tape buffer holds the longest trace block: a 20-byte trace header, 255 extensions of 32 bytes and
// 65535 samples of 4 bytes.
inline constexpr int bloc1_bytes = 20 + 255 * 32 + 65535 * 4;

struct tape_input {
    input_mode mode = input_mode::block;
    const char* name = "-";  // the tape parameter, for messages
    int errmax = 0;
    bool verbose = false;

    int fd = -1;                // block mode only
    read_cancel cancel;         // block mode: how a read of fd that waits may be given up
    input_reader reader;        // the caller's, instead of the named tape (see open_tape)
    byte_stream* in = nullptr;  // the input stream, or in block mode the stream over bloc1
    std::int64_t start_position = 0;
    unsigned char* bloc1 = nullptr;
    int consecutive_errors = 0;
    int last_read_length = 0;  // block mode: of the last block read (0 a file mark, -1 a tolerated failure)
    // Block mode, a Revision 3 record being read: the chain met its file mark.
    bool chain_file_mark = false;
    // The run's count of traces written, which names the place of a failed read within a record's chain.
    const int* traces_written = nullptr;

    tape_input() = default;
    tape_input(const tape_input&) = delete;
    tape_input& operator=(const tape_input&) = delete;
    ~tape_input();  // releases what a run ended early (by an unwinding exit function) still holds
};

// The system call that reads one tape block: read(2). Tests and fuzzers point it at a scripted tape.
using block_read_function = ssize_t (*)(int fd, void* buffer, size_t count);
extern block_read_function tape_read;

// Opens the tape named in `settings` in their mode, with the block buffer for block mode; ends the run when
// it cannot. With a reader, the input is what the reader reads instead, the name only naming it in
// messages: in block mode each call of the reader reads one tape block, in stream mode the stream reads
// through it. With `opened` (a descriptor of the named tape that the caller opened for reading), that is
// the input, and the tape owns it.
void open_tape(const tape_settings& settings, tape_input& tape, const input_reader* reader = nullptr,
               int opened = -1);

// Lets the reads of the opened input's file that wait be given up, in either mode (see read_cancel).
void set_read_cancel(tape_input& tape, const read_cancel& cancel);

// Closes the input; a stream that failed to read ends the run with the system's reason.
void close_tape(tape_input& tape);

// Block mode reads one tape block for each of these into bloc1 and rewinds the block stream over it. A
// failed read is reported (with verbose) and counted against errmax, and the run ends when that is
// exceeded; a tolerated failure counts as a block. In stream mode they read nothing and return true.
//
// The header record of shot `shot`; false at a file mark, where the tape ends.
bool next_shot_block(tape_input& tape, int shot);
// The block of the next trace, or of the general trailers, after `traces` traces written; false at the file
// mark that ends the shot.
bool next_trace_block(tape_input& tape, int traces);
// After a shot whose file mark has not been met: one more read must find it, else a warning.
void expect_end_of_shot(tape_input& tape, int shot);

// Block mode: the length of the last block read, which holds the current header record or trace. None in
// stream mode, where nothing bounds a record but its headers.
inline std::optional<int> block_length(const tape_input& tape) {
    if (tape.mode != input_mode::block) return std::nullopt;
    return tape.last_read_length;
}

// The descriptor the input is read from, or -1 for a caller's reader.
int input_descriptor(const tape_input& tape);

// Block mode: every read is one tape block.
inline bool reads_tape_blocks(const tape_input& tape) {
    return tape.mode == input_mode::block;
}

// Stream mode: the input ended inside what was last read. Block mode reads within a block: false.
bool stream_ended(const tape_input& tape);

// Block mode, Revision 3: a record's tape blocks are not its headers and traces (a block may hold several
// traces, a trace or a header may run on into the next block), so the block stream runs on from the
// current block into the next ones, up to the file mark that ends the record, with positions counted on
// from the record's first block. unchain_record_blocks goes back to one block at a time and returns
// whether the file mark was met. Stream mode: nothing to do, nothing met.
void chain_record_blocks(tape_input& tape);
bool unchain_record_blocks(tape_input& tape);
// Block mode, Revision 3: the first trace and the general trailer each start a tape block, the block
// before them padded with zeros on fixed-block media. When the rest of the current block is all zeros
// it is skipped.
void skip_block_padding(tape_input& tape);
