// The traces of a shot and its general trailers.
#pragma once

#include "app/conversion.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// Reads, converts and writes the traces of a shot, then reads its general trailers. In block mode it
// notes whether it met the shot's file mark on the way.
void read_shot_traces(const run_parameters& par, tape_input& tape, conversion_state& state);
