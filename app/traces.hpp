// The traces of a shot and its general trailers.
#pragma once

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// Reads, converts and writes the traces of a shot to `out`, then reads its general trailers. Returns
// whether it met the file mark that ends the shot (block mode) on the way.
bool read_shot_traces(const run_parameters& par, tape_input& tape, const shot_record& shot,
                      const header_history& history, run_counters& counters, record_output& out);

// Counts a trace written (with verbose), with a progress line every vblock traces.
void count_trace(const run_parameters& par, run_counters& counters);
