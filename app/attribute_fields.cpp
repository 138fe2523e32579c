// The catalogue of trace attributes and their values.
#include "app/attribute_fields.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "segd/utc_time.hpp"

// clang-format off
constexpr attribute_info attribute_infos[42] = {
    {attribute_id::start_year, "start_year", scaled_by::none, "year of the first sample"},
    {attribute_id::start_day, "start_day", scaled_by::none, "day of the year of the first sample, from 1"},
    {attribute_id::start_hour, "start_hour", scaled_by::none, "hour of the first sample"},
    {attribute_id::start_minute, "start_minute", scaled_by::none, "minute of the first sample"},
    {attribute_id::start_second, "start_second", scaled_by::none, "second of the first sample"},
    {attribute_id::start_microsecond, "start_microsecond", scaled_by::none,
     "microseconds of the first sample past its second"},
    {attribute_id::time_basis, "time_basis", scaled_by::none,
     "SEG-Y time basis code: 4 (UTC) from a per-trace or GPS clock field, 0 from general header block 1"},
    {attribute_id::channel_set, "channel_set", scaled_by::none, "channel set number"},
    {attribute_id::trace_number, "trace_number", scaled_by::none, "trace number within its channel set"},
    {attribute_id::record_trace_number, "record_trace_number", scaled_by::none,
     "trace number unique in the record: the traces of the channel sets before it plus trace_number"},
    {attribute_id::receiver_line, "receiver_line", scaled_by::none,
     "receiver line: receiver_line_24, else receiver_line_extended"},
    {attribute_id::receiver_point, "receiver_point", scaled_by::none,
     "receiver point: receiver_point_24, else receiver_point_extended"},
    {attribute_id::receiver_index, "receiver_index", scaled_by::none, "receiver point index"},
    {attribute_id::receiver_line_24, "receiver_line_24", scaled_by::none,
     "receiver line, 24-bit form (extension 1 bytes 1-3)"},
    {attribute_id::receiver_point_24, "receiver_point_24", scaled_by::none,
     "receiver point, 24-bit form (extension 1 bytes 4-6)"},
    {attribute_id::receiver_line_extended, "receiver_line_extended", scaled_by::none,
     "receiver line, extended fixed-point form (extension 1 bytes 11-15)"},
    {attribute_id::receiver_point_extended, "receiver_point_extended", scaled_by::none,
     "receiver point, extended fixed-point form (extension 1 bytes 16-20)"},
    {attribute_id::source_line, "source_line", scaled_by::none, "source line"},
    {attribute_id::source_point, "source_point", scaled_by::source_point_scalar, "source point"},
    {attribute_id::source_index, "source_index", scaled_by::none, "source point index"},
    {attribute_id::source_point_scalar, "source_point_scalar", scaled_by::none,
     "SEG-Y scalar of a scaled source_point"},
    {attribute_id::receiver_x, "receiver_x", scaled_by::coordinate_scalar,
     "receiver easting (m) or longitude (degrees)"},
    {attribute_id::receiver_y, "receiver_y", scaled_by::coordinate_scalar,
     "receiver northing (m) or latitude (degrees)"},
    {attribute_id::receiver_elevation, "receiver_elevation", scaled_by::height_scalar, "receiver elevation, m"},
    {attribute_id::receiver_depth, "receiver_depth", scaled_by::height_scalar,
     "receiver depth below the surface (water depth of a seabed unit), m"},
    {attribute_id::source_x, "source_x", scaled_by::coordinate_scalar, "source easting, m"},
    {attribute_id::source_y, "source_y", scaled_by::coordinate_scalar, "source northing, m"},
    {attribute_id::source_elevation, "source_elevation", scaled_by::height_scalar, "source elevation, m"},
    {attribute_id::coordinate_units, "coordinate_units", scaled_by::none,
     "SEG-Y coordinate units: 1 length (m), 3 decimal degrees"},
    {attribute_id::coordinate_scalar, "coordinate_scalar", scaled_by::none,
     "SEG-Y scalar of scaled positions"},
    {attribute_id::height_scalar, "height_scalar", scaled_by::none,
     "SEG-Y scalar of scaled elevations and depths"},
    {attribute_id::sensor_type, "sensor_type", scaled_by::none,
     "SEG-D sensor type: 1 hydrophone, 2 vertical geophone, 3 in-line, 4 cross-line, 6-9 accelerometers"},
    {attribute_id::component, "component", scaled_by::none,
     "SEG-Y trace identification code of the sensor's component: 11 pressure, 12 vertical, 13 cross-line, "
     "14 in-line"},
    {attribute_id::unit_serial, "unit_serial", scaled_by::none, "serial number of the recording unit"},
    {attribute_id::unit_channel, "unit_channel", scaled_by::none, "channel of the recording unit"},
    {attribute_id::gain_type, "gain_type", scaled_by::none,
     "SEG-Y gain type: 1 fixed, 2 binary, 3 floating point"},
    {attribute_id::gain_db, "gain_db", scaled_by::none, "instrument gain, dB"},
    {attribute_id::alias_filter_hz, "alias_filter_hz", scaled_by::none, "alias filter frequency, Hz"},
    {attribute_id::alias_filter_slope, "alias_filter_slope", scaled_by::none, "alias filter slope, dB/octave"},
    {attribute_id::low_cut_hz, "low_cut_hz", scaled_by::none, "low-cut filter frequency, Hz"},
    {attribute_id::low_cut_slope, "low_cut_slope", scaled_by::none, "low-cut filter slope, dB/octave"},
    {attribute_id::notch_hz, "notch_hz", scaled_by::none, "first notch filter frequency, Hz"},
};
// clang-format on

namespace {

constexpr double largest_i32 = 2147483647;

constexpr bool infos_in_id_order() {
    for (std::size_t k = 0; k < std::size(attribute_infos); ++k)
        if (static_cast<std::size_t>(attribute_infos[k].id) != k) return false;
    return true;
}

double power_of_ten(int k) {
    constexpr double powers[] = {1, 10, 100, 1000, 10000};
    return powers[k];
}

// The most decimals, up to `wanted`, that keep every value given within a 32-bit integer once scaled.
int fitting_decimals(int wanted, std::initializer_list<std::optional<double>> values) {
    int k = wanted;
    for (const std::optional<double>& v : values) {
        while (v && k > 0 && std::fabs(*v) * power_of_ten(k) > largest_i32) --k;
    }
    return k;
}

// The fewest decimals (0-4) that give the value exactly, or 4.
int exact_decimals(double value) {
    for (int k = 0; k < 4; ++k) {
        const double scaled = value * power_of_ten(k);
        if (std::fabs(scaled - std::nearbyint(scaled)) < 1e-6) return k;
    }
    return 4;
}

std::optional<double> scalar_of(int decimals, bool applies) {
    if (!applies) return std::nullopt;
    return decimals == 0 ? 1 : -power_of_ten(decimals);
}

template <typename T>
std::optional<double> as_number(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
}

bool has_position(const trace_attributes& a) {
    return a.receiver_x || a.source_x;
}
bool has_height(const trace_attributes& a) {
    return a.receiver_elevation || a.receiver_depth || a.source_elevation;
}

}  // namespace

static_assert(infos_in_id_order());

const attribute_info* find_attribute(const char* name) {
    for (const attribute_info& info : attribute_infos)
        if (std::strcmp(info.name, name) == 0) return &info;
    return nullptr;
}

const attribute_info& attribute(attribute_id id) {
    return attribute_infos[static_cast<std::size_t>(id)];
}

trace_scalars scalars_of(const trace_attributes& a) {
    trace_scalars s;
    s.coordinate =
        fitting_decimals(a.position_decimals, {a.receiver_x, a.receiver_y, a.source_x, a.source_y});
    s.height =
        fitting_decimals(a.height_decimals, {a.receiver_elevation, a.receiver_depth, a.source_elevation});
    if (a.source_point) s.source_point = fitting_decimals(exact_decimals(*a.source_point), {a.source_point});
    return s;
}

std::optional<double> attribute_value(attribute_id id, const trace_attributes& a, const trace_scalars& s) {
    const auto calendar = [&a] { return calendar_of(a.start_time_us); };
    switch (id) {
        case attribute_id::start_year:
            return calendar().year;
        case attribute_id::start_day:
            return calendar().day_of_year;
        case attribute_id::start_hour:
            return calendar().hour;
        case attribute_id::start_minute:
            return calendar().minute;
        case attribute_id::start_second:
            return calendar().second;
        case attribute_id::start_microsecond:
            return calendar().microsecond;
        case attribute_id::time_basis:
            return a.time_from == time_source::clock ? 4 : 0;
        case attribute_id::channel_set:
            return a.channel_set;
        case attribute_id::trace_number:
            return a.trace_number;
        case attribute_id::record_trace_number:
            return a.record_trace_number;
        case attribute_id::receiver_line:
            return a.receiver_line;
        case attribute_id::receiver_point:
            return a.receiver_point;
        case attribute_id::receiver_index:
            return as_number(a.receiver_index);
        case attribute_id::receiver_line_24:
            return as_number(a.receiver_line_24);
        case attribute_id::receiver_point_24:
            return as_number(a.receiver_point_24);
        case attribute_id::receiver_line_extended:
            return a.receiver_line_extended;
        case attribute_id::receiver_point_extended:
            return a.receiver_point_extended;
        case attribute_id::source_line:
            return a.source_line;
        case attribute_id::source_point:
            return a.source_point;
        case attribute_id::source_index:
            return as_number(a.source_index);
        case attribute_id::source_point_scalar:
            return scalar_of(s.source_point, a.source_point.has_value());
        case attribute_id::receiver_x:
            return a.receiver_x;
        case attribute_id::receiver_y:
            return a.receiver_y;
        case attribute_id::receiver_elevation:
            return a.receiver_elevation;
        case attribute_id::receiver_depth:
            return a.receiver_depth;
        case attribute_id::source_x:
            return a.source_x;
        case attribute_id::source_y:
            return a.source_y;
        case attribute_id::source_elevation:
            return a.source_elevation;
        case attribute_id::coordinate_units:
            if (!has_position(a)) return std::nullopt;
            return a.coordinates == coordinate_kind::geographic ? 3 : 1;
        case attribute_id::coordinate_scalar:
            return scalar_of(s.coordinate, has_position(a));
        case attribute_id::height_scalar:
            return scalar_of(s.height, has_height(a));
        case attribute_id::sensor_type:
            return as_number(a.sensor_type);
        case attribute_id::component:
            if (!a.component) return std::nullopt;
            return static_cast<int>(*a.component);
        case attribute_id::unit_serial:
            return as_number(a.unit_serial);
        case attribute_id::unit_channel:
            return as_number(a.unit_channel);
        case attribute_id::gain_type:
            return as_number(a.gain_type);
        case attribute_id::gain_db:
            return as_number(a.gain_db);
        case attribute_id::alias_filter_hz:
            return a.alias_filter_hz;
        case attribute_id::alias_filter_slope:
            return a.alias_filter_slope;
        case attribute_id::low_cut_hz:
            return a.low_cut_hz;
        case attribute_id::low_cut_slope:
            return a.low_cut_slope;
        case attribute_id::notch_hz:
            return a.notch_hz;
    }
    return std::nullopt;
}
