// The samples of one trace on their way to its records, whole or in pieces: with split=N as consecutive
// records of at most N samples, each with its own time and delay, nothing dropped; without it as one
// record, a trace longer than the output allows (samples_a_trace_may_have) cut with a warning or refused
// with a message, or taken whole by an output that takes it so.
#pragma once

#include <cstdint>

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "io/stream.hpp"

struct trace_source {
    const sample_format* format = nullptr;
    bool twos_complement = false;   // the Sercel reading of 8015, 8022 and 8024
    std::int64_t recorded = 0;      // samples of the trace in the input
    std::int64_t first_sample = 0;  // microseconds after the second of the trace's time
    int interval_us = 0;
    const float* multiplier = nullptr;  // gain: the channel set's descale multiplier
    bool written = true;                // false: read through and not written
    bool tells_skipped = false;         // a trace not written is still told of when too long for a record
};

struct pieces_written {
    int records = 0;       // committed
    bool refused = false;  // too long for SEG-Y without split: read through, not written
};

// Reads the trace's samples from `in` (left after its last sample byte) and writes them; limit is what
// samples_a_trace_may_have says of `out`, split 0 or the most samples of a piece.
pieces_written write_trace_samples(record_output& out, const shot_record& shot, const trace_identity& trace,
                                   const trace_source& t, const trace_sample_limit& limit, int split,
                                   byte_stream* in);
