// The header of a SEG-D Revision 3.0 or 3.1 record, after general header block 1 and the 32 bytes of
// block 2 that told its revision: general header blocks 2 and 3, the optional general header blocks by
// their types, the 96-byte channel set descriptors and the skew blocks of each scan type, the extended and
// external header blocks; then the check of the header's size against general header block 3.
#pragma once

#include "app/conversion.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"
#include "segd/segd.hpp"
#include "segd/segd_rev3.hpp"

// Reads the rest of the header into `shot` (its Revision 3 layout included), its fields from general
// header block 1 already there; in block mode the record's tape blocks are chained from here on. Ends the
// run through err for a format code no decoder knows, and for a header that the input cuts short or whose
// first trace cannot be found.
void read_rev3_header(const run_parameters& par, tape_input& tape, const segd_general_header_1& gh1,
                      const segd_typed_block& block_2, shot_record& shot);
