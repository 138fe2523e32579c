// The header record of a shot: general header blocks, the Sercel SN358 extension, channel set descriptors,
// sample skew, extended and external header blocks.
#pragma once

#include "app/conversion.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// Reads the header record of shot `number` into `shot`, and into the history what it decides for the
// shots after it (recorder traits, channel set tables); false when the input has ended.
bool read_shot_header(const run_parameters& par, tape_input& tape, int number, header_history& history,
                      shot_record& shot);
