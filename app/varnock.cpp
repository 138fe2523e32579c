// varnock: reads SEG-D shot records from a tape, a disk file, a pipe or standard input and writes every
// demultiplexed trace to standard output as a trace record.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "app/driver.hpp"
#include "app/run_files.hpp"
#include "app/shot_loop.hpp"
#include "par/par.hpp"
#include "segd/decode.hpp"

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

// Every word the program reads, for the warning about a misspelt one.
constexpr const char* parameter_names[] = {
    "tape",       "ptmin", "ptmax",  "verbose",    "vblock",  "use_stdio", "buff",
    "gain",       "aux",   "errmax", "pivot_year", "ns",      "segy",      "segy_ext",
    "attributes", "quiet", "split",  "map",        "headers", "qc",
};

// A word of varnock's own that takes a whole number: its value must be one, in full (the words of the seed
// keep their own conversion). False when the word is absent.
bool get_whole_number(const char* name, int* value, const char* expected = "a whole number") {
    char* text = nullptr;
    if (!getparstring(name, &text)) return false;
    const char* const end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, *value);
    if (text == end || stop != end || error != std::errc{})
        err("%s=%s must be %s", name, printable(text).c_str(), expected);
    return true;
}

run_parameters read_parameters() {
    run_parameters par;
    warn_misspelt_parameters(parameter_names);
    int quiet = 0;
    get_whole_number("quiet", &quiet);
    hold_back_repeated_warnings(quiet != 0);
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
    get_whole_number("segy", &par.segy);
    get_whole_number("segy_ext", &par.segy_ext);
    get_whole_number("attributes", &par.attributes);
    get_whole_number("qc", &par.qc);
    getparstring("map", &par.map);
    getparstring("headers", &par.headers);
    if (const int files = countparval("sps"); files > 0) {
        std::vector<char*> names(static_cast<std::size_t>(files));
        getparstringarray("sps", names.data(), files);
        par.sps.assign(names.begin(), names.end());
        for (char* name : names) std::free(name);  // the store's copies
    }
    if (getpardouble("sps_tolerance", &par.sps_tolerance) && !(par.sps_tolerance >= 0))
        err("sps_tolerance=%g must not be negative", par.sps_tolerance);
    constexpr const char* split_range = "from 1 to 65535";
    static_assert(max_trace_samples == 65535);
    if (get_whole_number("split", &par.split, split_range) &&
        (par.split < 1 || par.split > int{max_trace_samples}))
        err("split=%d must be %s", par.split, split_range);
    return par;
}

}  // namespace

int varnock_main(int argc, char** argv) {
    initargs(argc, argv);
    requestdoc(0);
    check_standard_output();
    // A VARNOCK_CPU that cannot be had ends the run before anything is read, traces or not.
    choose_decoder_version();

    const run_parameters par = read_parameters();
    // A map or SPS files that cannot be used end the run before the input is opened.
    const std::optional<sps_geometry> geometry =
        par.sps.empty() ? std::nullopt : std::optional(read_sps_geometry(par.sps, par.sps_tolerance));
    attribute_map map = par.map ? read_attribute_map(par.map, geometry.has_value())
                                : default_attribute_map(geometry.has_value());
    tape_input tape;
    open_tape(tape_settings_of(par), tape);
    refuse_output_on_input(tape);
    record_output out;
    open_record_output(par, tape, std::move(map), out);
    if (geometry) merge_geometry(out, *geometry);

    const shots_converted done = convert_shots(par, tape, out);

    finish_record_output(out);
    // Records lost on the way end the run here, before anything is reported as done.
    sfsync_stdout();
    if (out.geometry) report_geometry(*out.geometry, par.verbose != 0);
    report_repeated_warnings();
    // Shots count from 1, whatever ptmin; an input that ends before the first shot of the window has no
    // shots in it to report.
    if (par.verbose) {
        const std::int64_t shots = std::int64_t{done.last_shot} - std::max(par.ptmin, 1) + 1;
        warn("%d shots (%d traces) from tape", static_cast<int>(std::max<std::int64_t>(shots, 0)),
             done.counters.trace_counter);
    }
    close_tape(tape);
    fail_if_traces_lost(done.counters);
    return 0;
}
