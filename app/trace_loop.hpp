// What the loop over the traces of one record and the readers of each revision's trace headers share: a
// trace's headers as its revision's reader gives them, what they and the trace's channel set tell by the
// rules of that revision, and the loop's own state.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/conversion.hpp"
#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"
#include "segd/segd.hpp"
#include "segd/segd_rev3.hpp"
#include "segd/trace_attributes.hpp"

// A trace's headers: the demultiplexed trace header and its extensions.
struct trace_headers {
    segd_dem_trace_header dth{};
    int scan_type = 0;  // of the channel set the header names, from 1
    int set = 0;
    std::int32_t number = 0;                                // the field trace number
    std::vector<segd_trace_header_extension> extensions{};  // as far as they were read
    // Revision 3: extension 1 and what the typed extensions after it carry.
    bool has_extension_1 = false;
    segd_rev3_trace_header_extension_1 extension_1{};
    std::optional<std::int64_t> timestamp{};
    std::optional<position_tuple> position{};
};

// What a trace's headers and its channel set tell of it.
struct trace_description {
    trace_identity identity;
    std::int64_t first_sample = 0;  // microseconds after the second of identity.time
    int interval_us = 0;            // of its samples, for the times of pieces after the first
    std::int64_t recorded = 0;      // samples of the trace in the input
};

// What a channel set's traces have been told about, once per record.
enum told : std::uint8_t {
    told_channel_type = 1,
    told_interval = 2,
    told_delay = 4,
    told_extensions = 8,
    told_samples = 16,
};

struct trace_loop {
    const run_parameters& par;
    const shot_record& shot;
    tape_input& tape;
    record_output& out;
    run_counters& counters;
    // The channel sets by (scan type x 65536 + set number, index in shot.channel_sets); the first of
    // equal numbers in descriptor order is the one found.
    std::vector<std::pair<std::int64_t, int>> by_number{};
    std::vector<std::uint8_t> told{};       // per channel set
    const channel_set* last_set = nullptr;  // the set of the trace before, which the next one likely shares
    // What the output and the record give every trace, asked once.
    trace_identity record_identity = shot_identity(shot);
    trace_sample_limit limit = samples_a_trace_may_have(out);
    bool attributes_wanted = wants_attributes(out);
    trace_headers headers{};  // of the current trace; their storage kept from trace to trace
    // Revision 0-2: the running sample count (see app/sample_count.hpp), and the line printed for every
    // extension of every trace, formatted again only when the count changes.
    int running_samples = 0;
    int line_extensions = 0;
    std::string extension_line{};
    // Revision 3: what has been told once per record.
    std::bitset<256> unknown_types_told{};
    bool first_extension_told = false;
    bool timestamp_told = false;
};

// Whether the set's traces have been told about `what` before; notes that they now have.
bool told_before(trace_loop& loop, const channel_set& set, told what);

// What the trace loop asks of the reader of a revision, in this order for each trace.
struct revision_traces {
    // Before the trace's headers: on a tape of Revision 0-2 the trace's block; false at the file mark that
    // ends the record.
    bool (*begin_trace)(trace_loop& loop);
    // The trace's headers into loop.headers; false when the input ends before they are all there.
    bool (*read_headers)(trace_loop& loop, trace_headers& headers);
    // Its sample count and identity, from its headers and its channel set (null for none).
    trace_description (*describe)(trace_loop& loop, const trace_headers& headers, const channel_set* set);
    // Its attributes, for a trace written with a channel set.
    trace_attributes (*attributes)(const trace_loop& loop, const trace_headers& headers,
                                   const channel_set& set, const trace_description& trace);
    // After the traces: the general trailers when the record is whole; returns whether the file mark that
    // ends the record was met on the way.
    bool (*end_record)(trace_loop& loop, bool whole, bool file_mark_read);
    // Every trace read is counted and told of: the progress count takes every trace of the window with a
    // channel set, written or not, one for each of its records or one for none, after the message of a
    // trace cut short, and a trace too long for a record is told of even when it is not written. Otherwise
    // the progress count takes the records written, before that message, and only they are told of.
    bool tells_every_trace_read;
};

extern const revision_traces rev2_traces;
extern const revision_traces rev3_traces;
