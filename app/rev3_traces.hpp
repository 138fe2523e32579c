// The traces and the general trailer of a SEG-D Revision 3.0 or 3.1 record.
#pragma once

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// Reads, converts and writes the record's traces, each sized by the channel set that its own header names
// and by its extension 1, whatever their order; then the general trailer, checking the positions against
// the sizes of general header block 3. A record cut short is told and its missing traces counted as lost.
// In block mode the chain of the record's tape blocks ends here; returns whether it met the file mark that
// ends the record.
bool read_rev3_traces(const run_parameters& par, tape_input& tape, const shot_record& shot,
                      run_counters& counters, record_output& out);
