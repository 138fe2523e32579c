// The header record of a shot: general header blocks, the Sercel SN358 extension, channel set descriptors,
// sample skew, extended and external header blocks.
#pragma once

#include "app/conversion.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// Reads the header record of a shot into the state's counts, tables, recorder traits and sample count,
// and the shot's fields of the trace record; false when the input has ended.
bool read_shot_header(const run_parameters& par, tape_input& tape, conversion_state& state);
