// What the shot header sequence and the trace loop change as a run goes on: the current shot, its counts
// and sample count, and what earlier shots' headers decided for the rest of the run.
#pragma once

#include <cstdint>

#include "app/channel_tables.hpp"
#include "app/sample_count.hpp"
#include "app/segd.hpp"
#include "app/segy.hpp"

// The channel type byte of seismic channel sets; only their traces are written unless aux is set.
inline constexpr std::uint8_t channel_type_seismic = 0x10;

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
    // What a SEG-Y textual header tells of the shot.
    std::uint8_t manufacturer_code = 0;  // general header block 1, byte 17
    std::uint8_t segd_revision[2] = {};  // general header block 2, bytes 11-12; zeros without one
};

// Set by a shot's header record and kept for the shots after it that do not set it again.
struct recorder_traits {
    bool is_sn358 = false;
    bool is_sercel_other = false;
    bool is_sercel = false;  // samples of 8015, 8022 and 8024 are read in two's complement
    descale_byte_order descale;
    int n_gt = 0;  // general trailer blocks
};

struct conversion_state {
    int shot = 1;  // number of the shot being read, from 1
    int trace_counter = 0;
    bool shot_file_mark_read = false;  // block mode: the file mark after the shot came early

    recorder_traits recorder;
    channel_set_tables tables;

    shot_counts counts;
    std::uint16_t format_code = 0;
    sample_count samples;

    segy_file segy;  // with segy only
};
