// The state of one conversion run, shared by the shot loop, the shot header sequence and the trace loop.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "app/decode.hpp"
#include "app/segd.hpp"
#include "app/segy.hpp"
#include "io/stream.hpp"

// The tape buffer holds the longest trace block: a 20-byte trace header, 255 extensions of 32 bytes and
// 65535 samples of 4 bytes.
inline constexpr int bloc1_bytes = 20 + 255 * 32 + 65535 * 4;

// The channel type byte of seismic channel sets; only their traces are written unless aux is set.
inline constexpr std::uint8_t channel_type_seismic = 0x10;

struct run_parameters {
    char* tape = nullptr;
    int ptmin = 1;
    int ptmax = INT_MAX;
    int verbose = 0;
    int vblock = 50;
    input_mode mode = input_mode::block;
    int gain = 0;
    int aux = 0;
    int errmax = 0;
    int pivot_year = 30;
    int ns = 0;
    int segy = 0;  // non-zero: standard output carries one SEG-Y file instead of trace records
};

// The channel set descriptors and descale multipliers of a shot, [scan type][channel set]. They grow to fit
// the largest shot of the run, so scan_types and sets_per_scan_type may exceed the current shot's counts.
struct channel_set_tables {
    segd_channel_set_header** csd = nullptr;
    float** mmp = nullptr;  // only with gain
    int scan_types = 0;
    int sets_per_scan_type = 0;
};

// Scan types are counted by two BCD digits, so there are at most 165 of them.
inline constexpr int max_scan_types = 165;

// Releases both tables (either may be unallocated).
void release_tables(channel_set_tables& tables);

// The counts of the current shot's header record, as its header blocks give them.
struct shot_counts {
    int n_gh = 0;                // additional general header blocks
    int n_str = 0;               // scan types
    int n_cs = 0;                // channel sets per scan type
    int n_sk = 0;                // sample skew blocks per scan type
    int n_ec = 0;                // extended header blocks
    int n_ex = 0;                // external header blocks
    int base_scan_interval = 0;  // sixteenths of a millisecond
    // Descriptors read in full per scan type; a trace addressing any other entry has no descriptor.
    int descriptors_read[max_scan_types] = {};
    std::int64_t n_chan = 0;  // traces announced by the channel set descriptors
    int nsamp = 0;            // the shot's sample count at the end of the header sequence
    // What a SEG-Y textual header tells of the shot.
    std::uint8_t manufacturer_code = 0;  // general header block 1, byte 17
    std::uint8_t segd_revision[2] = {};  // general header block 2, bytes 11-12; zeros without one
};

struct run_state {
    run_parameters par;

    int input_fd = -1;  // block mode only
    byte_stream* in = nullptr;
    std::int64_t start_position = 0;
    unsigned char* bloc1 = nullptr;

    int shot = 1;  // number of the shot being read, from 1
    int consecutive_errors = 0;
    int trace_counter = 0;
    int last_read_length = 0;
    bool shot_file_mark_read = false;  // block mode: the file mark after the shot came early

    // Kept from shot to shot.
    bool is_sn358 = false;
    bool is_sercel_other = false;
    bool is_sercel = false;
    int n_gt = 0;
    channel_set_tables tables;

    shot_counts counts;
    std::uint16_t format_code = 0;
    int nsamp = 0;  // the running sample count

    segy_file segy;  // with segy only

    run_state() = default;
    run_state(const run_state&) = delete;
    run_state& operator=(const run_state&) = delete;
    ~run_state();  // releases what a run ended early (by an unwinding exit function) still holds
};

// The system call that reads one tape block: read(2). Tests and fuzzers point it at a scripted tape.
using block_read_function = ssize_t (*)(int fd, void* buffer, size_t count);
extern block_read_function tape_read;

// What a tape block read is for, which names it in the message of a failed read.
enum class tape_block_kind { shot_header, trace };

// Block mode: reads the next tape block into bloc1 and rewinds the block stream over it. A failed read is
// reported (with verbose) and counted against errmax, and the run ends when that is exceeded. Returns the
// block length, 0 at a file mark, -1 after a tolerated failure.
int read_tape_block(run_state& run, tape_block_kind kind);

// Reads the header record of a shot; false when the input has ended.
bool read_shot_header(run_state& run);

// Reads, converts and writes the traces of a shot, then reads its general trailers. In block mode it
// notes whether it met the shot's file mark on the way.
void read_shot_traces(run_state& run);

// The whole program: parameters from argv, conversion of the input, exit status.
int varnock_main(int argc, char** argv);
