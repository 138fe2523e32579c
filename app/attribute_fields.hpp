// The trace attributes by name, as maps place them and the header dump lists them: each one's value for a
// trace as a number (unset when the trace's headers do not set it), including the SEG-Y codes and scalars
// that go with the positions.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "app/trace_statistics.hpp"
#include "segd/trace_attributes.hpp"
#include "segd/utc_time.hpp"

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
    sensor_resistance,
    sensor_resistance_low,
    sensor_resistance_high,
    sensor_tilt,
    sensor_tilt_limit,
    sensor_capacitance,
    sensor_leakage,
    sensor_leakage_limit,
    sensor_fault,
    // Set by a geometry merge (sps=) only.
    offset,
    source_depth,
    receiver_datum,
    source_datum,
    source_water_depth,
    receiver_water_depth,
    source_static,
    receiver_static,
    uphole_time,
    cdp_x,
    cdp_y,
    // The statistics of the samples (qc=1), the last group: set only for a run that takes them.
    rms,
    peak,
    mean,
    nonfinite,
    dead,
    clipped,
    cut,
};

struct attribute_info {
    attribute_id id;
    const char* name;
    const char* description;
};

// Every attribute, in the order the README and the header dump list them: those of the recorder's headers,
// then those of a geometry merge, which the dump lists only for a run that merges one, then the samples'
// statistics.
inline constexpr std::size_t attribute_count = 69;
inline constexpr attribute_id first_geometry = attribute_id::offset;
inline constexpr attribute_id first_statistic = attribute_id::rms;

// Whether an attribute is one of the samples' statistics rather than of the headers.
constexpr bool is_statistic(attribute_id id) {
    return id >= first_statistic;
}
// Whether an attribute is one that a geometry merge sets.
constexpr bool is_geometry(attribute_id id) {
    return id >= first_geometry && id < first_statistic;
}
extern const attribute_info attribute_infos[attribute_count];

const attribute_info* find_attribute(std::string_view name);
const attribute_info& attribute(attribute_id id);

// The powers of ten of a trace's SEG-Y scalars: the decimals of its positions, heights and source point
// that a 32-bit integer field keeps exactly (or as many as fit). Positions in degrees go to SEG-Y as seconds
// of arc (coordinate units 2), which with two decimals keep about 0.3 m.
struct trace_scalars {
    int coordinate = 0;
    int height = 0;
    int source_point = 0;
    bool arc_seconds = false;  // the positions are in degrees, and their fields take seconds of arc
};
inline constexpr double arc_seconds_per_degree = 3600;
inline constexpr int arc_second_decimals = 2;
trace_scalars scalars_of(const trace_attributes& a);

// What the values of a trace's attributes are worked out from, once a trace.
struct attribute_source {
    const trace_attributes& attributes;
    trace_scalars scalars;
    calendar_time start;                           // of attributes.start_time_us
    const trace_statistics* statistics = nullptr;  // of its samples, with qc=1
};
attribute_source source_of(const trace_attributes& a, const trace_statistics* statistics = nullptr);

namespace attribute_detail {
inline constexpr double not_set = std::numeric_limits<double>::quiet_NaN();
template <typename T>
double as_number(const std::optional<T>& v) {
    return v ? static_cast<double>(*v) : not_set;
}
inline double scalar_of(int decimals, bool applies) {
    constexpr double powers[] = {1, 10, 100, 1000, 10000};
    if (!applies) return not_set;
    return decimals == 0 ? 1 : -powers[decimals];
}
inline bool has_position(const trace_attributes& a) {
    return a.receiver_x || a.source_x || a.cdp_x;
}
inline bool has_height(const trace_attributes& a) {
    return a.receiver_elevation || a.receiver_depth || a.source_elevation || a.source_depth ||
           a.receiver_datum || a.source_datum || a.source_water_depth || a.receiver_water_depth;
}
}  // namespace attribute_detail

// The value of an attribute for a trace, a quiet NaN when it is not set; SEG-Y codes for time_basis,
// component and coordinate_units, and the scalars as SEG-Y writes them (-10^k, or 1 for k = 0). Inline, so
// that a field of a known attribute costs only its own value.
[[gnu::always_inline]] inline double attribute_value(attribute_id id, const attribute_source& s) {
    using namespace attribute_detail;
    switch (id) {
        case attribute_id::start_year:
            return s.start.year;
        case attribute_id::start_day:
            return s.start.day_of_year;
        case attribute_id::start_hour:
            return s.start.hour;
        case attribute_id::start_minute:
            return s.start.minute;
        case attribute_id::start_second:
            return s.start.second;
        case attribute_id::start_microsecond:
            return s.start.microsecond;
        case attribute_id::time_basis:
            return s.attributes.time_from == time_source::clock ? 4 : 0;
        case attribute_id::channel_set:
            return s.attributes.channel_set;
        case attribute_id::trace_number:
            return s.attributes.trace_number;
        case attribute_id::record_trace_number:
            return s.attributes.record_trace_number;
        case attribute_id::receiver_line:
            return as_number(s.attributes.receiver_line);
        case attribute_id::receiver_point:
            return as_number(s.attributes.receiver_point);
        case attribute_id::receiver_index:
            return as_number(s.attributes.receiver_index);
        case attribute_id::receiver_line_24:
            return as_number(s.attributes.receiver_line_24);
        case attribute_id::receiver_point_24:
            return as_number(s.attributes.receiver_point_24);
        case attribute_id::receiver_line_extended:
            return as_number(s.attributes.receiver_line_extended);
        case attribute_id::receiver_point_extended:
            return as_number(s.attributes.receiver_point_extended);
        case attribute_id::source_line:
            return as_number(s.attributes.source_line);
        case attribute_id::source_point:
            return as_number(s.attributes.source_point);
        case attribute_id::source_index:
            return as_number(s.attributes.source_index);
        case attribute_id::source_point_scalar:
            return scalar_of(s.scalars.source_point, s.attributes.source_point.has_value());
        case attribute_id::receiver_x:
            return as_number(s.attributes.receiver_x);
        case attribute_id::receiver_y:
            return as_number(s.attributes.receiver_y);
        case attribute_id::receiver_elevation:
            return as_number(s.attributes.receiver_elevation);
        case attribute_id::receiver_depth:
            return as_number(s.attributes.receiver_depth);
        case attribute_id::source_x:
            return as_number(s.attributes.source_x);
        case attribute_id::source_y:
            return as_number(s.attributes.source_y);
        case attribute_id::source_elevation:
            return as_number(s.attributes.source_elevation);
        case attribute_id::coordinate_units:
            return s.scalars.arc_seconds ? 2 : 1;
        case attribute_id::coordinate_scalar:
            return scalar_of(s.scalars.coordinate, has_position(s.attributes));
        case attribute_id::height_scalar:
            return scalar_of(s.scalars.height, has_height(s.attributes));
        case attribute_id::sensor_type:
            return as_number(s.attributes.sensor_type);
        case attribute_id::component:
            return s.attributes.component ? static_cast<int>(*s.attributes.component) : not_set;
        case attribute_id::unit_serial:
            return as_number(s.attributes.unit_serial);
        case attribute_id::unit_channel:
            return as_number(s.attributes.unit_channel);
        case attribute_id::gain_type:
            return as_number(s.attributes.gain_type);
        case attribute_id::gain_db:
            return as_number(s.attributes.gain_db);
        case attribute_id::alias_filter_hz:
            return s.attributes.alias_filter_hz;
        case attribute_id::alias_filter_slope:
            return s.attributes.alias_filter_slope;
        case attribute_id::low_cut_hz:
            return s.attributes.low_cut_hz;
        case attribute_id::low_cut_slope:
            return s.attributes.low_cut_slope;
        case attribute_id::notch_hz:
            return s.attributes.notch_hz;
        case attribute_id::sensor_resistance:
            return as_number(s.attributes.sensor.resistance);
        case attribute_id::sensor_resistance_low:
            return as_number(s.attributes.sensor.resistance_low);
        case attribute_id::sensor_resistance_high:
            return as_number(s.attributes.sensor.resistance_high);
        case attribute_id::sensor_tilt:
            return as_number(s.attributes.sensor.tilt);
        case attribute_id::sensor_tilt_limit:
            return as_number(s.attributes.sensor.tilt_limit);
        case attribute_id::sensor_capacitance:
            return as_number(s.attributes.sensor.capacitance);
        case attribute_id::sensor_leakage:
            return as_number(s.attributes.sensor.leakage);
        case attribute_id::sensor_leakage_limit:
            return as_number(s.attributes.sensor.leakage_limit);
        case attribute_id::sensor_fault:
            return as_number(s.attributes.sensor.fault);
        case attribute_id::offset:
            return as_number(s.attributes.offset);
        case attribute_id::source_depth:
            return as_number(s.attributes.source_depth);
        case attribute_id::receiver_datum:
            return as_number(s.attributes.receiver_datum);
        case attribute_id::source_datum:
            return as_number(s.attributes.source_datum);
        case attribute_id::source_water_depth:
            return as_number(s.attributes.source_water_depth);
        case attribute_id::receiver_water_depth:
            return as_number(s.attributes.receiver_water_depth);
        case attribute_id::source_static:
            return as_number(s.attributes.source_static);
        case attribute_id::receiver_static:
            return as_number(s.attributes.receiver_static);
        case attribute_id::uphole_time:
            return as_number(s.attributes.uphole_time);
        case attribute_id::cdp_x:
            return as_number(s.attributes.cdp_x);
        case attribute_id::cdp_y:
            return as_number(s.attributes.cdp_y);
        case attribute_id::rms:
            return s.statistics ? s.statistics->rms : not_set;
        case attribute_id::peak:
            return s.statistics ? s.statistics->peak : not_set;
        case attribute_id::mean:
            return s.statistics ? s.statistics->mean : not_set;
        case attribute_id::nonfinite:
            return s.statistics ? static_cast<double>(s.statistics->nonfinite) : not_set;
        case attribute_id::dead:
            return s.statistics ? static_cast<double>(s.statistics->dead) : not_set;
        case attribute_id::clipped:
            return s.statistics ? static_cast<double>(s.statistics->clipped) : not_set;
        case attribute_id::cut:
            return s.statistics ? static_cast<double>(s.statistics->cut) : not_set;
    }
    return not_set;
}

inline bool is_set(double value) {
    return value == value;
}

// Every attribute's value, by attribute_id.
struct attribute_values {
    std::array<double, attribute_count> of;
    trace_scalars scalars;
};
attribute_values values_of(const trace_attributes& a, const trace_statistics* statistics = nullptr);
