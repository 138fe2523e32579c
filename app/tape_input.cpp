// The input of a run: opening and closing it, and the block reads of block mode.
#include "app/tape_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "par/par.hpp"

block_read_function tape_read = ::read;

tape_input::~tape_input() {
    if (in) sfclose(in);
    if (fd > STDIN_FILENO) close(fd);
    free1(bloc1);
}

void open_tape(const run_parameters& par, tape_input& tape) {
    tape.bloc1 = static_cast<unsigned char*>(alloc1(bloc1_bytes, 1));
    if (!tape.bloc1) err("error at bloc1 allocation");
    // The block stream spans the whole buffer, so a block shorter than its headers is read on into bytes
    // of earlier blocks; before any block has reached them, they must be zeros rather than garbage.
    std::memset(tape.bloc1, 0, bloc1_bytes);
    if (reinterpret_cast<std::uintptr_t>(tape.bloc1) & 1) {
        warn("there may be a problem since bloc1 is not on a short boundary (%ul)",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(tape.bloc1)));
    }

    const bool from_stdin = std::strcmp(par.tape, "-") == 0;
    if (par.mode == input_mode::block) {
        tape.fd = from_stdin ? STDIN_FILENO : eopen(par.tape, O_RDONLY, 0444);
    } else {
        tape.in = from_stdin ? sfstdin() : sfopen(par.tape);
        if (!tape.in) err("Unable to open tape %s\n", par.tape);
    }
    if (par.verbose) warn("tape opened successfully");
    if (par.mode == input_mode::block) tape.in = sfnew_memory(tape.bloc1, bloc1_bytes);
    if (!tape.in) err("error at bloc1 allocation");
    tape.start_position = sftell(tape.in);
}

void close_tape(const run_parameters& par, tape_input& tape) {
    // A stream that failed looks like one that ended; only its error indication tells them apart.
    if (par.mode == input_mode::stream && sferror(tape.in)) {
        errno = tape.in->read_errno;
        syserr("read of tape %s failed", par.tape);
    }
    sfclose(tape.in);
    tape.in = nullptr;
    if (par.mode == input_mode::block) {
        eclose(tape.fd);
        tape.fd = -1;
    }
    if (par.verbose) warn("tape closed successfully");
}

int read_tape_block(const run_parameters& par, tape_input& tape, tape_block_purpose purpose) {
    flush_messages();  // the drive may wait
    const ssize_t length = tape_read(tape.fd, tape.bloc1, bloc1_bytes);
    sfseek(tape.in, tape.start_position);
    if (length < 0) {
        if (par.verbose && purpose.kind == tape_block_kind::shot_header) {
            warn("tape read error on header block from shot %d", purpose.number);
        } else if (par.verbose) {
            warn("tape read error on trace %d", purpose.number);
        }
        if (++tape.consecutive_errors > par.errmax) err("exceeded maximum io errors");
        tape.last_read_length = -1;
        return -1;
    }
    tape.consecutive_errors = 0;
    tape.last_read_length = static_cast<int>(length);
    return tape.last_read_length;
}
