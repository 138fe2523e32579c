// The output of a run, chosen once: trace records or one SEG-Y file on standard output, and with headers=
// the header dump beside them; or a caller in the same process that takes the traces themselves (the
// Python module). It owns the trace record header, which lives for the whole run, the SEG-Y file's state,
// the attribute map and the dump; the trace loop asks it for room for a trace, decodes the samples there in
// the byte order it names, and commits the trace with its attributes.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "app/attribute_map.hpp"
#include "app/conversion.hpp"
#include "app/header_dump.hpp"
#include "app/run_parameters.hpp"
#include "app/segy.hpp"
#include "app/tape_input.hpp"
#include "app/trace_record.hpp"
#include "geometry/geometry_merge.hpp"

// The caller that takes the traces: room for the `count` native samples of a trace of `shot`, then the
// trace committed with its header, attributes and sample count. A trace that is not kept is not committed:
// the next trace asks for room again, and may be given the same. A caller with `grow` takes every trace
// whole, however long: its room grows to `count` samples as the trace is read, the first `kept` kept.
struct trace_destination {
    void* context = nullptr;
    float* (*room)(void* context, const shot_record& shot, int count) = nullptr;
    void (*commit)(void* context, const shot_record& shot, const trace_record& header,
                   const trace_attributes& attributes, const trace_statistics* statistics,
                   int count) = nullptr;
    float* (*grow)(void* context, int kept, int count) = nullptr;
};

struct record_output {
    trace_record header{};  // the fields of the trace committed last, until the next one sets them
    bool segy = false;
    trace_destination destination;          // a caller's, instead of standard output, when it has a commit
    bool scaled_after_decoding = false;     // gain: the samples are decoded native, scaled, then stored
    bool records_carry_attributes = false;  // attributes=1: trace records get the mapped fields too
    bool statistics = false;                // qc=1: every trace committed carries its samples' statistics
    attribute_map map;                      // for trace records with attributes (SEG-Y keeps its own)
    segy_file file;                         // with segy only
    segy_shot_description shot_described;   // of the shot below, for the SEG-Y textual header
    int described_shot = 0;
    header_dump dump;                        // with headers only
    std::optional<geometry_merge> geometry;  // with sps= only: merged into every trace's attributes
    std::uint32_t traces_committed = 0;
    unsigned char* room = nullptr;  // reserved for the next trace record
};

// The output that the run's parameters choose, for the input `tape`, with the attribute map that the run
// read before its input.
void open_record_output(const run_parameters& par, const tape_input& tape, attribute_map map,
                        record_output& out);

// The output that hands every trace, with its attributes, to `destination`.
void open_caller_output(const trace_destination& destination, record_output& out);

// Merges `geometry` into the attributes of every trace committed, and names its files in the SEG-Y
// textual header. After open_record_output or open_caller_output; the geometry outlives the output.
void merge_geometry(record_output& out, const sps_geometry& geometry);

// Whether the traces committed need their attributes.
bool wants_attributes(const record_output& out);

// The samples a trace may have in one record without split, and what becomes of a longer one: trace
// records and a caller keep its first `samples`; SEG-Y, whose readers take no longer trace, refuses it; a
// caller that takes traces whole (takes_whole_traces) takes all of it.
struct trace_sample_limit {
    std::int64_t samples;
    bool refused;
    bool whole;
};
trace_sample_limit samples_a_trace_may_have(const record_output& out);

// The time of a trace record, to the second: the record's time zero, or the trace's own first sample.
struct trace_time {
    int year = 0;  // four digits
    int day_of_year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The fields of a trace that its own headers give, or its shot's where the trace has none of its own.
struct trace_identity {
    std::int32_t field_trace_number = 0;
    std::int16_t trace_id_code = 0;
    std::int16_t delay_time = 0;  // milliseconds
    int sample_interval_us = 0;
    trace_time time{};
    // With wants_attributes: the trace's attributes and the extensions they came from. A trace written as
    // one record takes its geometry into them (see commit_trace).
    trace_attributes* attributes = nullptr;
    std::span<const segd_trace_header_extension> extensions;
    // The input ended before all the samples of the record were read (they read as 0xFF): SEG-Y marks the
    // trace dead, the header dump says "cut"; a trace record stays as it is.
    bool cut = false;
    const trace_statistics* statistics = nullptr;  // with qc=1: of the samples committed
};

// A trace of the shot with the shot's sample interval and time.
trace_identity shot_identity(const shot_record& shot);

// Room for the next trace of `shot`, of `count` samples (up to max_trace_samples): its samples go to the
// floats returned, in the byte order that decode_order gives. A trace that is not committed costs nothing.
float* reserve_trace(record_output& out, const shot_record& shot, int count);
// Whether the output takes traces longer than max_trace_samples whole, and the room of the trace being
// read grown to `count` samples, the first `kept` kept (only for such an output).
bool takes_whole_traces(const record_output& out);
float* grow_trace(record_output& out, int kept, int count);
std::endian decode_order(const record_output& out);

// A shot whose traces follow: the header dump gets its line, for the shots of the window.
void output_shot(record_output& out, const shot_record& shot, int ptmin);

// Writes the trace of `shot` whose `count` samples are at the room reserve_trace gave. With `only_record`
// (the trace is written as this one record) a geometry merge goes into the trace's own attributes; else
// into a copy, so that the trace's next pieces start from the recorder's values again.
void commit_trace(record_output& out, const shot_record& shot, const trace_identity& trace, int count,
                  bool only_record = false);

// Ends the output: a SEG-Y file without traces still gets its file headers; the dump is closed.
void finish_record_output(record_output& out);
