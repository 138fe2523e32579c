// The number of samples of a trace. SEG-D records it in several places, none of them always there or
// always right, so each source is taken in its turn and the first with a count decides. From the highest
// precedence down:
//
//   1. ns, the user's override (stream mode: block mode counts the samples its trace block holds);
//   2. the trace's first header extension, bytes 8-10;
//   3. the trace's channel set: its duration (end time - start time) at the base scan interval, times
//      2^S for S subscans; without a duration but with subscans, the shot's count times 2^S;
//   4. the shot's header record: the extended record length of general header block 2 (when block 1
//      records R as all ones), or the record length of the SN358 extension;
//   5. general header block 1: R, the record length in units of 102.4 ms;
//   6. the running count: the count the previous trace of the shot was decoded with, the shot's own
//      count (4 or 5) for its first trace.
//
// A count of 0 means the source has none. The running count starts anew with every shot. In block mode
// the trace block decides in the end: the samples it holds after the trace's headers win over the count
// of the sources. Either way a trace record keeps at most max_trace_samples.
#pragma once

#include <cstdint>
#include <optional>

#include "app/trace_record.hpp"
#include "segd/decode.hpp"
#include "segd/segd.hpp"

struct sample_count {
    int shot = 0;     // the count of the shot's header record (sources 4 and 5)
    int running = 0;  // source 6
};

// Source 5: samples in a record of R units of 102.4 ms at I sixteenths of a millisecond; 0 when R is
// recorded as all ones (1665) or there is no interval.
int block_1_samples(int record_length, int base_scan_interval);
// Source 4, general header block 2: the extended record length in milliseconds, when R is all ones.
int block_2_samples(int record_length, int extended_record_length_ms, int base_scan_interval);
// Source 4, the SN358 extension: the record length in tenths of a second.
int sn358_samples(int record_length_tenths, int base_scan_interval);

// The shot's count, when its header record has been read: header_count (source 4) when there is one, else
// block_1 (source 5).
int shot_samples(int block_1, int header_count);

// The counts of a shot's first trace: the shot's count is also its running count.
sample_count start_shot(int shot_samples);

// Source 3 for a trace of the channel set, or the running count when the set has neither a duration nor
// subscans. A count beyond 32 bits (up to about 2^36 from a hostile descriptor) is held at INT_MAX rather
// than wrapped to a small one that would take the rest of the trace for the next: the decoder then keeps
// a record's worth.
int channel_set_samples(const sample_count& count, const segd_channel_set_header& csh,
                        int base_scan_interval);
// The same for every trace of the set, once the shot's count is known; none where the running count decides.
std::optional<int> channel_set_samples(int shot_samples, const segd_channel_set_header& csh,
                                       int base_scan_interval);

// The count a trace is decoded with: the first of ns, extension and channel_set that is not 0, else the
// running count.
int trace_samples(const sample_count& count, int ns, int extension, int channel_set);

// The count the decoder took the trace with becomes the running count.
void trace_decoded(sample_count& count, int decoded);

// The samples of one trace as its input holds them and as its record keeps them.
struct trace_extent {
    std::int64_t recorded;  // 0 or more
    int kept;               // at most the limit below
};

// The extent of a trace whose sources give `nominal` samples. In block mode (block_length set) the trace
// block holds the trace after its 20-byte header and 32-byte extensions, whole decoding units of `unit`
// counted. A trace whose count differs from the sources', or does not fit a record, gets a warning that
// names it by trace_number.
// A record keeps at most `limit` samples (split: all of them); what becomes of the others is the sample
// path's to tell.
trace_extent settle_trace_extent(int nominal, const std::optional<int>& block_length, int extensions,
                                 sample_unit unit, int trace_number, int limit = max_trace_samples);
