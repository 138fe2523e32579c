// The rest of the header record of a SEG-D Revision 0 to 2.1 record, after general header block 1 and
// the 32 bytes of block 2: general header blocks 2 and later or the Sercel SN358 extension, the channel
// set descriptors and sample skew blocks, the extended and external header blocks.
#pragma once

#include "app/conversion.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// What the shot header has read of the record before the revision was known.
struct rev2_header_start {
    const segd_general_header_1& gh1;
    const segd_typed_block* block_2;  // null when block 1 counts no block 2, or the input ended there
    int record_length;                // block 1's R, units of 102.4 ms
    int block_1_samples;              // sample count source 5
    std::int64_t start;               // stream position of block 1
};

// Reads the rest of the header into `shot`, its fields from general header block 1 already there, and
// into the history what it decides for the shots after it (recorder traits, channel set tables). A stream
// that ends inside the header ends the run; a header that announces no trace has its format code screened
// as a trace's would be (a run of zeros is no record). False when the input has ended.
bool read_rev2_header(const run_parameters& par, tape_input& tape, const rev2_header_start& start,
                      header_history& history, shot_record& shot);
