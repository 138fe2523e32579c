// The traces of a record and its general trailers, for every revision.
#pragma once

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// Reads, converts and writes the traces of a record to `out`, each sized and identified by the channel set
// that its own header names, then reads its general trailers. A record cut short by the end of the input
// is told, and its missing traces counted as lost, where its revision says so. Returns whether it met the
// file mark that ends the record (block mode) on the way.
bool read_shot_traces(const run_parameters& par, tape_input& tape, const shot_record& shot,
                      run_counters& counters, record_output& out);
