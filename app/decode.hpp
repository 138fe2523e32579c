// Screening of SEG-D data format codes and conversion of the nine demultiplexed sample formats into the
// floats of a trace record, in the host's byte order or big-endian.
#pragma once

#include <bit>
#include <cstdint>

#include "app/trace_record.hpp"
#include "io/stream.hpp"

// How the input reaches the program: one tape block per read, or one continuous byte stream.
enum class input_mode { block, stream };

// Ends the run through err, with the message of its format, for a code without bit 15 (multiplexed,
// illegal or unknown formats); returns for every demultiplexed code.
void screen_format_code(std::uint16_t format_code);

// The samples of one trace, read from `in` at its first sample byte into samples (room for
// max_trace_samples); sets header.num_samples and returns it, naming the trace by header's trace number.
// In block mode the count comes from block_length (the whole trace block), in stream mode it is
// nominal_count; a count the record cannot hold is cut to what it can, with a warning, and the stream is
// left after the trace's last sample byte. The samples are stored in sample_order: native for trace
// records, big for SEG-Y (on a big-endian host the same thing). Ends the run through err for an unknown
// code.
int decode_trace_samples(std::uint16_t format_code, int nominal_count, input_mode mode, int block_length,
                         int extension_count, bool is_sercel, byte_stream* in, trace_record& header,
                         float* samples, std::endian sample_order = std::endian::native);
