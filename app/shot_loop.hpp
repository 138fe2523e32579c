// The shots of an input converted into an output, one after another: the loop that the program and the
// Python module share.
#pragma once

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

struct shots_converted {
    int last_shot = 0;  // the number of the last shot read whole, 0 for none
    run_counters counters;
};

// Reads shots 1 to par.ptmax of the open input (the shots before par.ptmin read but not written) into the
// open output, until the input ends.
shots_converted convert_shots(const run_parameters& par, tape_input& tape, record_output& out);
// The end of a run that lost traces on the way (a record cut short, a trace the output refused): its fatal
// message, after everything else is done and reported, so that no such run counts as a success.
void fail_if_traces_lost(const run_counters& counters);
