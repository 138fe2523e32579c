// The input of a run: opening and closing it, and the block reads of block mode.
#include "app/tape_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "par/par.hpp"

block_read_function tape_read = ::read;

namespace {

// What a tape block read is for, which names it in the message of a failed read: the header record of
// shot `number`, or a block after trace `number` (the traces written so far).
enum class tape_block_kind { shot_header, trace };

// Reads the next tape block into bloc1 and keeps its length. Returns the block length, 0 at a file mark,
// -1 after a tolerated failure.
int read_block_into_buffer(tape_input& tape, tape_block_kind kind, int number) {
    flush_messages();  // the drive may wait
    const ssize_t length = tape.reader.read || tape.cancel.given_up
                               ? read_or_cancel(tape.fd, tape.reader, tape.bloc1, bloc1_bytes, tape.cancel)
                               : tape_read(tape.fd, tape.bloc1, bloc1_bytes);
    if (length < 0) {
        if (tape.verbose && kind == tape_block_kind::shot_header) {
            warn("tape read error on header block from shot %d", number);
        } else if (tape.verbose) {
            warn("tape read error on trace %d", number);
        }
        if (++tape.consecutive_errors > tape.errmax) err("exceeded maximum io errors");
        tape.last_read_length = -1;
        return -1;
    }
    tape.consecutive_errors = 0;
    tape.last_read_length = static_cast<int>(length);
    return tape.last_read_length;
}

// The same, the block stream rewound over the block.
int read_tape_block(tape_input& tape, tape_block_kind kind, int number) {
    const int length = read_block_into_buffer(tape, kind, number);
    sfseek(tape.in, tape.start_position);
    return length;
}

// The block stream of a chained record runs on into the next tape block, the positions counting on; a
// file mark or a failed read ends it.
bool next_record_block(byte_stream* in, void* context) {
    tape_input& tape = *static_cast<tape_input*>(context);
    const std::int64_t position = sftell(in);
    const int length =
        read_block_into_buffer(tape, tape_block_kind::trace, tape.traces_written ? *tape.traces_written : 0);
    if (length <= 0) {
        tape.chain_file_mark = length == 0;
        return false;
    }
    in->base = in->next = tape.bloc1;
    in->end = tape.bloc1 + length;
    in->base_position = position;
    return true;
}

// The buffer of the tape blocks, which only block mode reads into: a stream needs neither it nor the page
// faults of clearing it.
void allocate_bloc1(tape_input& tape) {
    tape.bloc1 = static_cast<unsigned char*>(alloc1(bloc1_bytes, 1));
    if (!tape.bloc1) err("error at bloc1 allocation");
    // The block stream spans the whole buffer, so a block shorter than its headers is read on into bytes
    // of earlier blocks; before any block has reached them, they must be zeros rather than garbage.
    std::memset(tape.bloc1, 0, bloc1_bytes);
    if (reinterpret_cast<std::uintptr_t>(tape.bloc1) & 1) {
        warn("there may be a problem since bloc1 is not on a short boundary (%ul)",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(tape.bloc1)));
    }
}

}  // namespace

tape_input::~tape_input() {
    if (in) sfclose(in);
    if (fd > STDIN_FILENO) close(fd);
    free1(bloc1);
}

void open_tape(const tape_settings& settings, tape_input& tape, const input_reader* reader, int opened) {
    tape.mode = settings.mode;
    tape.name = settings.name;
    tape.errmax = settings.errmax;
    tape.verbose = settings.verbose;
    const bool from_stdin = std::strcmp(tape.name, "-") == 0;
    if (reads_tape_blocks(tape)) allocate_bloc1(tape);
    if (reader) {
        tape.reader = *reader;
        tape.in = reads_tape_blocks(tape) ? sfnew_memory(tape.bloc1, bloc1_bytes) : sfnew_reader(*reader);
    } else if (opened >= 0 && reads_tape_blocks(tape)) {
        tape.fd = opened;
        tape.in = sfnew_memory(tape.bloc1, bloc1_bytes);
    } else if (opened >= 0) {
        tape.in = sfdopen(opened);
    } else if (reads_tape_blocks(tape)) {
        tape.fd = from_stdin ? STDIN_FILENO : eopen(tape.name, O_RDONLY, 0444);
        if (tape.verbose) warn("tape opened successfully");
        tape.in = sfnew_memory(tape.bloc1, bloc1_bytes);
    } else {
        tape.in = from_stdin ? sfstdin() : sfopen(tape.name);
        if (!tape.in) err("Unable to open tape %s\n", tape.name);
        if (tape.verbose) warn("tape opened successfully");
    }
    if (!tape.in) err("error at bloc1 allocation");
    tape.start_position = sftell(tape.in);
}

void set_read_cancel(tape_input& tape, const read_cancel& cancel) {
    tape.cancel = cancel;
    sfset_cancel(tape.in, cancel);
}

void close_tape(tape_input& tape) {
    // A stream that failed looks like one that ended; only its error indication tells them apart.
    if (!reads_tape_blocks(tape) && sferror(tape.in)) {
        errno = tape.in->read_errno;
        syserr("read of tape %s failed", tape.name);
    }
    sfclose(tape.in);
    tape.in = nullptr;
    if (tape.fd >= 0) {
        eclose(tape.fd);
        tape.fd = -1;
    }
    if (tape.verbose) warn("tape closed successfully");
}

bool next_shot_block(tape_input& tape, int shot) {
    return !reads_tape_blocks(tape) || read_tape_block(tape, tape_block_kind::shot_header, shot) != 0;
}

bool next_trace_block(tape_input& tape, int traces) {
    return !reads_tape_blocks(tape) || read_tape_block(tape, tape_block_kind::trace, traces) != 0;
}

void expect_end_of_shot(tape_input& tape, int shot) {
    if (reads_tape_blocks(tape) && read_tape_block(tape, tape_block_kind::shot_header, shot) != 0) {
        warn("not at EOF as should be!");
    }
}

int input_descriptor(const tape_input& tape) {
    return reads_tape_blocks(tape) ? tape.fd : tape.in->fd;
}

bool stream_ended(const tape_input& tape) {
    return !reads_tape_blocks(tape) && sfeof(tape.in);
}

void chain_record_blocks(tape_input& tape) {
    if (!reads_tape_blocks(tape)) return;
    byte_stream* in = tape.in;
    in->end = tape.bloc1 + std::max(tape.last_read_length, 0);
    if (in->next > in->end) in->next = in->end;  // a header block read past the block's end
    in->next_block = next_record_block;
    in->block_context = &tape;
    tape.chain_file_mark = false;
}

bool unchain_record_blocks(tape_input& tape) {
    if (!reads_tape_blocks(tape)) return false;
    byte_stream* in = tape.in;
    in->next_block = nullptr;
    in->block_context = nullptr;
    in->base = in->next = tape.bloc1;
    in->end = tape.bloc1 + bloc1_bytes;
    in->base_position = tape.start_position;
    in->at_eof = in->has_error = false;
    return tape.chain_file_mark;
}

void skip_block_padding(tape_input& tape) {
    byte_stream* in = tape.in;
    if (!reads_tape_blocks(tape)) return;
    const unsigned char* rest = in->next;
    if (std::all_of(rest, in->end, [](unsigned char b) { return b == 0; })) in->next = in->end;
}
