// The attributes of a trace that tell when, where and what it recorded: the time of its first sample,
// receiver and source positions, the sensor and its unit, gains and filters. They come from the standard
// blocks (general header block 3, trace header extension 1, the channel set descriptor) and, when the
// record passes the layout test of its maker, from that maker's extended and external headers and trace
// header extensions. A value recorded as its "not set" sentinel is left unset, never taken as a value.
//
// A record's headers are decoded once (decode_record_attributes), then every trace's
// (decode_trace_attributes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "segd/recorders.hpp"
#include "segd/segd.hpp"
#include "segd/segd_rev3.hpp"

// Where a trace's geometry came from, once a geometry merge has run (sps=): the receiver of an SPS station,
// the recorder's own receiver position, or neither.
enum class geometry_source : std::uint8_t { not_merged, sps, recorder, none };
const char* geometry_source_name(geometry_source source);

// Where a trace's start time came from: a per-trace or GPS clock field (UTC), or general header block 1
// (whole seconds, in a time basis that the record does not state).
enum class time_source { record_header, clock };

// projected: metres east and north; geographic: longitude and latitude in decimal degrees.
enum class coordinate_kind { projected, geographic };

// The component a sensor type stands for, as SEG-Y trace identification codes 11-14 name them.
enum class sensor_component { pressure = 11, vertical = 12, crossline = 13, inline_ = 14 };
const char* component_name(sensor_component component);

// What the headers before the traces hold, as the shot header read keeps them.
struct record_header_blocks {
    const segd_general_header_1* gh1 = nullptr;
    const segd_general_header_2* gh2 = nullptr;  // null when the record has none
    const segd_general_header_n* gh3 = nullptr;  // null when the record has none
    std::span<const std::uint8_t> extended;      // the extended header, from its first byte
    std::span<const std::uint8_t> external;      // the external header, from its first byte
    segd_record_values values;                   // general header block 1, decoded
    const recorder_profile* recorder = nullptr;  // identified from blocks 1 and 2; null: the standard one
};

// The record's own attributes, shared by its traces.
struct record_attributes {
    recorder_layout layout = recorder_layout::standard;
    const recorder_profile* recorder = nullptr;  // whose layout decodes the record and its traces
    int revision_major = 0;                      // general header block 2 byte 11; 0 without that block
    int manufacturer_code = 0;
    std::int64_t record_time_us = 0;  // general header block 1, whole seconds since 1970
    std::optional<double> source_line, source_point;
    std::optional<int> source_index;
    std::optional<double> source_x, source_y, source_elevation;
    std::optional<std::int64_t> time_break_us;       // Sercel: the GPS time of the time break, as UTC
    std::optional<std::uint32_t> unit_serial;        // Fairfield: the remote unit's serial number
    bool source_in_trace = false;                    // Fairfield shot records: the source is in extension 2
    int position_decimals = 0, height_decimals = 0;  // as in trace_attributes
};

record_attributes decode_record_attributes(const record_header_blocks& blocks);

// What a channel set descriptor gives every trace of its set: gain and filters. Decoded once for the
// traces of a set, which follow one another, rather than for each trace.
struct channel_set_attributes {
    std::optional<int> gain_type;                        // SEG-Y codes: 1 fixed, 2 binary, 3 floating point
    int descale_gain_db = 0;                             // the gain that the descale multiplier undoes
    double alias_filter_hz = 0, alias_filter_slope = 0;  // dB per octave
    double low_cut_hz = 0, low_cut_slope = 0;
    double notch_hz = 0;
};

channel_set_attributes decode_channel_set_attributes(const segd_channel_set_header& descriptor);

// What a trace's header gives, besides the record's.
struct trace_header_blocks {
    const segd_dem_trace_header* header = nullptr;
    const segd_channel_set_header* descriptor = nullptr;
    std::span<const segd_trace_header_extension> extensions;  // those read, in order
    int traces_before_set = 0;  // the traces of the channel sets before the trace's own in its scan type
    const channel_set_attributes* channel_set = nullptr;  // of the descriptor; null without one
};

// The tests of a trace's sensor that the Sercel layout records in extensions 3-5, each unset when the
// value is not finite (not measured): resistance and its limits in ohms, tilt and its limit in percent,
// capacitance in nanofarads, leakage and its limit in megohms; fault when any test's error flag is set.
struct sensor_tests {
    std::optional<double> resistance, resistance_low, resistance_high;
    std::optional<double> tilt, tilt_limit;
    std::optional<double> capacitance;
    std::optional<double> leakage, leakage_limit;
    std::optional<bool> fault;
};

struct trace_attributes {
    std::int64_t start_time_us = 0;  // the first sample, microseconds since 1970-01-01T00:00:00
    time_source time_from = time_source::record_header;

    int channel_set = 0;          // trace header byte 4, or bytes 16-17 when that is all ones
    int trace_number = 0;         // trace header bytes 5-6: counts from 1 in each channel set
    int record_trace_number = 0;  // unique in the record: traces_before_set + trace_number

    std::optional<double> receiver_line, receiver_point;  // the 24-bit forms, else the extended ones
    std::optional<std::int32_t> receiver_line_24, receiver_point_24;        // extension 1 bytes 1-6
    std::optional<double> receiver_line_extended, receiver_point_extended;  // extension 1 bytes 11-20
    std::optional<int> receiver_index;
    std::optional<double> source_line, source_point;
    std::optional<int> source_index;

    coordinate_kind coordinates = coordinate_kind::projected;  // of receiver_x and receiver_y
    // Decimal digits of the layout's positions and heights (metres or degrees), source and receiver
    // alike: what a scaled integer keeps of them.
    int position_decimals = 0;
    int height_decimals = 0;
    std::optional<double> receiver_x, receiver_y, receiver_elevation;
    std::optional<double> receiver_depth;  // below the surface (water depth of a seabed node)
    std::optional<double> source_x, source_y, source_elevation;

    std::optional<int> sensor_type;  // extension 1 byte 21; 0 (not defined) is unset
    std::optional<sensor_component> component;
    std::optional<std::uint32_t> unit_serial;
    std::optional<int> unit_channel;

    std::optional<int> gain_type;  // SEG-Y codes: 1 fixed, 2 binary, 3 floating point
    std::optional<int> gain_db;
    double alias_filter_hz = 0, alias_filter_slope = 0;  // channel set descriptor, dB per octave
    double low_cut_hz = 0, low_cut_slope = 0;
    double notch_hz = 0;

    sensor_tests sensor;  // the Sercel layout's; unset in the others

    // Set by a geometry merge only: SPS values and what is worked out from them (lengths in the survey's
    // unit, times in milliseconds).
    geometry_source geometry = geometry_source::not_merged;
    std::optional<double> offset;  // signed horizontal distance from the source to the receiver
    std::optional<double> source_depth, receiver_datum, source_datum;
    std::optional<double> source_water_depth, receiver_water_depth;
    std::optional<int> source_static, receiver_static, uphole_time;
    std::optional<double> cdp_x, cdp_y;  // the midpoint of source and receiver
};

// Extension 1 in its Rev 2.1 form: receiver line, point and index, sensor type, and the component that
// the sensor type stands for on the traces of a seismic channel type (a time break or other auxiliary
// trace keeps its own identification code). The revision is tested before this is called; a later
// revision that moves these fields decodes them in a function of its own.
void decode_standard_extension_1(const segd_trace_header_extension& e1, std::uint8_t channel_type,
                                 trace_attributes& out);

trace_attributes decode_trace_attributes(const record_attributes& record, const trace_header_blocks& trace);

// ---- The makers' layouts: the decoders of the recorder profiles (segd/recorders.cpp) ----

// Of the record's extended and external headers.
void decode_fairfield_record(const record_header_blocks& blocks, record_attributes& out);
void decode_smartsolo_record(const record_header_blocks& blocks, record_attributes& out);
void decode_sercel_record(const record_header_blocks& blocks, record_attributes& out);
// Of a trace's extensions, after the standard attributes: called for a trace with the layout's count of
// extensions, its descriptor and channel set attributes at hand.
void decode_fairfield_trace(const record_attributes& record, const trace_header_blocks& trace,
                            trace_attributes& out);
void decode_smartsolo_trace(const record_attributes& record, const trace_header_blocks& trace,
                            trace_attributes& out);
void decode_sercel_trace(const record_attributes& record, const trace_header_blocks& trace,
                         trace_attributes& out);

// ---- Revision 3 ----

// Tuple 1 of a position block, from the block's second 32 bytes (type 0x51): its three coordinates, each
// unset when not finite (+Inf is "not used"), all unset when the tuple is marked as not present.
struct position_tuple {
    std::optional<double> coordinate_1, coordinate_2, coordinate_3;
};
position_tuple decode_position_tuple_1(const segd_typed_block& position_block_2);

// The general header blocks after block 3, fed one at a time in record order: the first source
// description gives the record's source line, point and index, and the first position block after it,
// before any other source description, the source position. A position block before any source
// description describes no source and is left alone.
struct rev3_source_reader {
    int sources = 0;                // source descriptions so far
    bool in_first_source = false;   // the blocks since the first source description are its own
    bool position_started = false;  // the first position block of that source has begun
};
void decode_rev3_general_block(const segd_typed_block& block, rev3_source_reader& reader,
                               record_attributes& out);

// What a Revision 3 channel set's descriptor gives its traces: gain type and filters (IEEE floats, a
// non-finite one left at 0); its descale multiplier is no gain in dB.
channel_set_attributes decode_rev3_channel_set_attributes(const rev3_channel_set& set);
