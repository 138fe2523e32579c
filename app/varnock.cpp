// varnock: reads SEG-D shot records from a tape, a disk file, a pipe or standard input and writes every
// demultiplexed trace to standard output as a trace record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "app/driver.hpp"
#include "par/par.hpp"

// The self-documentation, paged when the program is called without words at a terminal.
const char* sdoc[] = {
    "\t\t\t\t\t\t\t\t\t",
    " VARNOCK - read an SEG-D tape\t\t\t\t\t",
    "\t\t\t\t\t\t\t\t\t",
    " varnock > stdout tape=\t\t\t\t\t\t",
    "\t\t\t\t\t\t\t\t\t",
    "\t\t\t\t\t\t\t\t\t",
    " Required parameters:\t\t\t\t\t\t ",
    "\ttape=\t   input tape device\t\t\t\t",
    " \t\t\ttape=- to read from stdin\t\t\t",
    "\t\t\t\t\t\t\t\t\t",
    " Optional parameters:\t\t\t\t\t\t ",
    "\tuse_stdio=0\tfor record devices (9-track reel tape drive)   ",
    "\t\t\t=1 for pipe, disk and fixed-block 8mm drives   ",
    "\tverbose=0\tsilent operation\t\t\t\t",
    "\t\t\t= 1 ; echo every 'vblock' traces\t\t",
    "\t\t\t= 2 ; echo information about blocks\t    ",
    "\tvblock=50\techo every 'vblock' traces under verbose option",
    "\tptmin=1\t first shot to read\t\t\t\t",
    "\tptmax=INT_MAX   last shot to read\t\t\t\t",
    "\tgain=0\t  no application of gain\t\t\t ",
    "\taux=0\t   no recovery of auxiliary traces\t\t",
    "\terrmax=0\tallowable number of consecutive tape IO errors ",
    "\tns=0\t\toverride of computed ns to work around SEG-D   ",
    "\t\t\tflaws.  Ignored when use_stdio=0.\t\t",
    "\tpivot_year=30   Use current century for 2 digit yrs less than  ",
    "\t\t\tpivot_year, previous century otherwise.\t",
    "\t\t\t\t\t\t\t\t\t",
    "\t type:   helvin varnock   for further information\t\t",
    nullptr,
};

namespace {

// Standard output must take binary trace records: no terminal, no directory, nothing unclassifiable.
void check_standard_output() {
    switch (filestat(STDOUT_FILENO)) {
        case TTY:
            err("stdout can't be tty");
        case DIRECTORY:
            err("stdout must be a file, not a directory");
        case BADFILETYPE:
            err("stdout is illegal filetype");
        default:
            return;
    }
}

run_parameters read_parameters() {
    run_parameters par;
    if (!getparstring("tape", &par.tape)) err("must specify %s=", "tape");
    getparint("ptmin", &par.ptmin);
    getparint("ptmax", &par.ptmax);
    if (getparint("verbose", &par.verbose) && par.verbose == 2) {
        par.ptmax = par.ptmin;  // a header listing covers one shot
        warn("ptmax set to ptmin for verbose=2");
    }
    getparint("vblock", &par.vblock);
    if (par.verbose == 2) par.vblock = 1;

    // use_stdio, when given, decides; otherwise buff does (non-zero: block mode).
    int use_stdio = 0;
    int buff = 1;
    if (getparint("use_stdio", &use_stdio)) {
        buff = use_stdio == 0;
    } else {
        getparint("buff", &buff);
    }
    par.mode = buff ? input_mode::block : input_mode::stream;

    getparint("gain", &par.gain);
    getparint("aux", &par.aux);
    getparint("errmax", &par.errmax);
    getparint("pivot_year", &par.pivot_year);
    getparint("ns", &par.ns);
    if (par.ns < 0) err("ns=%d must not be negative", par.ns);
    return par;
}

void open_input(run_state& run) {
    const bool from_stdin = std::strcmp(run.par.tape, "-") == 0;
    if (run.par.mode == input_mode::block) {
        run.input_fd = from_stdin ? STDIN_FILENO : eopen(run.par.tape, O_RDONLY, 0444);
    } else {
        run.in = from_stdin ? sfstdin() : sfopen(run.par.tape);
        if (!run.in) err("Unable to open tape %s\n", run.par.tape);
    }
    if (run.par.verbose) warn("tape opened successfully");
    if (run.par.mode == input_mode::block) run.in = sfnew_memory(run.bloc1, bloc1_bytes);
    if (!run.in) err("error at bloc1 allocation");
    run.start_position = sftell(run.in);
}

// At the end of a shot record a tape holds a file mark; anything else is dropped with a warning.
void check_end_of_shot(run_state& run) {
    if (read_tape_block(run, tape_block_kind::shot_header) != 0) {
        warn("not at EOF as should be!");
    }
}

}  // namespace

void release_tables(channel_set_tables& tables) {
    free2float(tables.mmp);
    par_detail::free_array<segd_channel_set_header, 2>(tables.csd);
    tables = {};
}

block_read_function tape_read = ::read;

run_state::~run_state() {
    release_tables(tables);
    if (in) sfclose(in);
    if (input_fd > STDIN_FILENO) close(input_fd);
    free1(bloc1);
}

int read_tape_block(run_state& run, tape_block_kind kind) {
    flush_messages();  // the drive may wait
    const ssize_t length = tape_read(run.input_fd, run.bloc1, bloc1_bytes);
    sfseek(run.in, run.start_position);
    if (length < 0) {
        if (run.par.verbose && kind == tape_block_kind::shot_header) {
            warn("tape read error on header block from shot %d", run.shot);
        } else if (run.par.verbose) {
            warn("tape read error on trace %d", run.trace_counter);
        }
        if (++run.consecutive_errors > run.par.errmax) err("exceeded maximum io errors");
        return -1;
    }
    run.consecutive_errors = 0;
    return static_cast<int>(length);
}

int varnock_main(int argc, char** argv) {
    initargs(argc, argv);
    requestdoc(0);
    check_standard_output();

    run_state run;
    run.par = read_parameters();

    run.bloc1 = static_cast<unsigned char*>(alloc1(bloc1_bytes, 1));
    if (!run.bloc1) err("error at bloc1 allocation");
    // The block stream spans the whole buffer, so a block shorter than its headers is read on into bytes
    // of earlier blocks; before any block has reached them, they must be zeros rather than garbage.
    std::memset(run.bloc1, 0, bloc1_bytes);
    if (reinterpret_cast<std::uintptr_t>(run.bloc1) & 1) {
        warn("there may be a problem since bloc1 is not on a short boundary (%ul)",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(run.bloc1)));
    }
    open_input(run);

    int last_shot = 0;
    for (; run.shot <= run.par.ptmax; ++run.shot) {
        last_shot = run.shot - 1;
        if (run.par.mode == input_mode::block) {
            run.last_read_length = read_tape_block(run, tape_block_kind::shot_header);
            if (run.last_read_length == 0) break;
        }
        if (!read_shot_header(run)) break;
        read_shot_traces(run);
        if (run.par.mode == input_mode::block && !run.shot_file_mark_read) check_end_of_shot(run);
        last_shot = run.shot;
        if (run.shot == INT_MAX) break;
    }

    // Records lost on the way end the run here, before anything is reported as done.
    sfsync_stdout();
    // Shots count from 1, whatever ptmin; an input that ends before the first shot of the window has no
    // shots in it to report.
    if (run.par.verbose) {
        const std::int64_t shots = std::int64_t{last_shot} - std::max(run.par.ptmin, 1) + 1;
        warn("%d shots (%d traces) from tape", static_cast<int>(std::max<std::int64_t>(shots, 0)),
             run.trace_counter);
    }
    // A stream that failed looks like one that ended; only its error indication tells them apart.
    if (run.par.mode == input_mode::stream && sferror(run.in)) {
        errno = run.in->read_errno;
        syserr("read of tape %s failed", run.par.tape);
    }
    sfclose(run.in);
    run.in = nullptr;
    if (run.par.mode == input_mode::block) {
        eclose(run.input_fd);
        run.input_fd = -1;
    }
    if (run.par.verbose) warn("tape closed successfully");
    return 0;
}
