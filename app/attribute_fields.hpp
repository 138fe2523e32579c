// The trace attributes by name, as maps place them and the header dump lists them: each one's value for a
// trace as a number (unset when the trace's headers do not set it), including the SEG-Y codes and scalars
// that go with the positions.
#pragma once

#include <cstdint>
#include <optional>

#include "segd/trace_attributes.hpp"

enum class attribute_id {
    start_year,
    start_day,
    start_hour,
    start_minute,
    start_second,
    start_microsecond,
    time_basis,
    channel_set,
    trace_number,
    record_trace_number,
    receiver_line,
    receiver_point,
    receiver_index,
    receiver_line_24,
    receiver_point_24,
    receiver_line_extended,
    receiver_point_extended,
    source_line,
    source_point,
    source_index,
    source_point_scalar,
    receiver_x,
    receiver_y,
    receiver_elevation,
    receiver_depth,
    source_x,
    source_y,
    source_elevation,
    coordinate_units,
    coordinate_scalar,
    height_scalar,
    sensor_type,
    component,
    unit_serial,
    unit_channel,
    gain_type,
    gain_db,
    alias_filter_hz,
    alias_filter_slope,
    low_cut_hz,
    low_cut_slope,
    notch_hz,
};

// How a scaled integer field of the attribute takes its value: as it is, or multiplied by the power of ten
// that a per-trace SEG-Y scalar states (coordinate_scalar, height_scalar, source_point_scalar).
enum class scaled_by { none, coordinate_scalar, height_scalar, source_point_scalar };

struct attribute_info {
    attribute_id id;
    const char* name;
    scaled_by scalar;  // the scalar that goes with the attribute's default placement
    const char* description;
};

// Every attribute, in the order the README and the header dump list them.
extern const attribute_info attribute_infos[42];

const attribute_info* find_attribute(const char* name);
const attribute_info& attribute(attribute_id id);

// The powers of ten of a trace's SEG-Y scalars: the decimals of its positions, heights and source point
// that a 32-bit integer field keeps exactly (or as many as fit).
struct trace_scalars {
    int coordinate = 0;
    int height = 0;
    int source_point = 0;
};
trace_scalars scalars_of(const trace_attributes& a);

// The value of an attribute for a trace; SEG-Y codes for time_basis, component and coordinate_units, and
// the scalars themselves as SEG-Y writes them (-10^k, or 1 for k = 0).
std::optional<double> attribute_value(attribute_id id, const trace_attributes& a, const trace_scalars& s);
