// What a run knows of its shots: a shot as its header record gives it, which its traces only read; what
// earlier shots' headers decided for the rest of the run; and the run's own count of traces.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/channel_tables.hpp"
#include "segd/channel_types.hpp"
#include "segd/decode.hpp"
#include "segd/segd.hpp"
#include "segd/segd_rev3.hpp"
#include "segd/trace_attributes.hpp"

// The counts of a shot's header record, as general header block 1 gives them and, in a record of Revision
// 0-2, the blocks after it expand them.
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
    int n_gt = 0;  // general trailer blocks (general header block 2, kept from shot to shot)
};

// A channel set as the header of every revision describes it to the traces, each of which looks its own
// up by the scan type and set number of its header.
struct channel_set {
    int scan_type = 0;  // from 1
    int number = 0;     // from 1
    std::uint8_t channel_type = 0;
    std::optional<std::int16_t>
        trace_id_code;  // of the type, by its revision's table; none for an unknown type
    std::int64_t channels = 0;
    std::int64_t traces_before = 0;  // of the sets before it in its scan type: where its traces start
    // The samples of its traces; none: the running count of the shot (see app/sample_count.hpp).
    std::optional<std::int64_t> samples;
    int extensions = 0;             // trace header extensions of its traces (Revision 3)
    std::uint32_t interval_us = 0;  // of its samples
    std::int64_t start_us = 0;      // its first sample after time zero
    float descale_multiplier = 1;   // with gain
    channel_set_attributes attributes;
    const segd_channel_set_header* descriptor = nullptr;  // Revision 0-2: as read, for the attributes
};

// What a Revision 3 record's header gives beyond the fields of every revision: the values of general
// header blocks 2 and 3.
struct rev3_layout {
    rev3_general_values general;
    rev3_record_sizes sizes;
    std::int64_t start = 0;  // stream position of general header block 1
};

// A shot, as its header record gives it.
struct shot_record {
    int number = 0;                         // from 1, in input order
    segd_record_values values;              // the file number as block 2 expands it
    shot_counts counts;                     // Revision 0-2
    std::vector<channel_set> channel_sets;  // in descriptor order
    int sets_per_scan_type = 0;
    std::int64_t traces = 0;          // announced by the channel set descriptors
    std::int64_t seismic_traces = 0;  // those of seismic channel sets
    std::uint16_t format_code = 0;
    const sample_format* format = nullptr;  // null for a code that no decoder of its revision knows
    bool twos_complement = false;           // the Sercel reading of 8015, 8022 and 8024
    int samples = 0;                        // the shot's sample count (see app/sample_count.hpp)
    std::uint8_t manufacturer_code = 0;     // general header block 1, byte 17
    std::uint8_t segd_revision[2] = {};     // general header block 2, bytes 11-12; zeros without one
    int record_length_ms = 0;               // general header block 1, or block 2 when that one escapes it
    record_attributes attributes;           // what the record's headers give its traces' attributes
    std::optional<rev3_layout> rev3;        // a record of Revision 3.0 or later
};

// Set by a shot's header record and kept for the shots after it that do not set it again.
struct recorder_traits {
    bool is_sn358 = false;   // the record's general header blocks 2 and 3 are the SN358 extension
    bool is_sercel = false;  // samples of 8015, 8022 and 8024 are read in two's complement
    descale_byte_order descale;
    int n_gt = 0;  // general trailer blocks
};

// What the header records of the shots so far decided for the run: the recorder's traits and the channel
// set tables, which every shot's header record refills and its traces look up.
struct header_history {
    recorder_traits recorder;
    channel_set_tables tables;
};

// Traces written so far; counted with verbose only, whose progress lines and summary are its readers.
struct run_counters {
    int trace_counter = 0;
    // Traces the run could not convert, each told in a message where it happened (a record cut short, a
    // trace SEG-Y cannot hold): the run ends with status 1.
    std::int64_t traces_lost = 0;
};
