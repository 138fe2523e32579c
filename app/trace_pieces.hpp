// The samples of one trace on their way to trace records, when the trace may hold more samples than a
// record: with split=N as consecutive records of at most N samples, each with its own time and delay,
// nothing dropped; without it cut to a record's max_trace_samples with a warning, or for SEG-Y, whose
// readers do not take a longer trace, refused with a message; or whole, for an output that takes it so.
#pragma once

#include <cstdint>

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "io/stream.hpp"

struct trace_source {
    std::uint16_t format_code = 0;
    bool twos_complement = false;   // the Sercel reading of 8015, 8022 and 8024
    std::int64_t recorded = 0;      // samples of the trace in the input
    std::int64_t first_sample = 0;  // microseconds after the second of the trace's time
    int interval_us = 0;
    const float* multiplier = nullptr;  // gain: the channel set's descale multiplier
    bool written = true;                // false: read through and not written
};

struct pieces_written {
    int records = 0;       // committed
    bool refused = false;  // too long for SEG-Y without split: read through, not written
};

// Reads the trace's samples from `in` (left after its last sample byte) and writes them; split is 0 or the
// most samples of a piece.
pieces_written write_trace_samples(record_output& out, const shot_record& shot, const trace_identity& trace,
                                   const trace_source& t, int split, byte_stream* in);
