// The output of a run on standard output, chosen once: trace records, or one SEG-Y file. It owns the trace
// record header, which lives for the whole run, and the SEG-Y file's state; the trace loop asks it for
// room for a trace, decodes the samples there in the byte order it names, and commits the trace.
#pragma once

#include <bit>
#include <cstdint>

#include "app/conversion.hpp"
#include "app/run_parameters.hpp"
#include "app/segy.hpp"
#include "app/tape_input.hpp"
#include "app/trace_record.hpp"

struct record_output {
    trace_record header{};  // the fields of the trace committed last, until the next one sets them
    bool segy = false;
    bool scaled_after_decoding = false;  // gain: the samples are decoded native, scaled, then stored
    segy_file file;                      // with segy only
    unsigned char* room = nullptr;       // reserved for the next trace
};

// The output that the run's parameters choose, for the input `tape`.
record_output open_record_output(const run_parameters& par, const tape_input& tape);

// The fields of a trace that its own headers give.
struct trace_identity {
    std::int32_t field_trace_number = 0;
    std::int16_t trace_id_code = 0;
    std::int16_t delay_time = 0;  // milliseconds
};

// Room on standard output for the next trace: its samples (up to max_trace_samples) go to the floats
// returned, in the byte order that decode_order gives. A trace that is not committed costs nothing.
float* reserve_trace(record_output& out);
std::endian decode_order(const record_output& out);

// Writes the trace of `shot` whose `count` samples are at the room reserve_trace gave.
void commit_trace(record_output& out, const shot_record& shot, const trace_identity& trace, int count);

// Ends the output: a SEG-Y file without traces still gets its file headers.
void finish_record_output(record_output& out);
