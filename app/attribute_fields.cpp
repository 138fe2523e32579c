// The catalogue of trace attributes and their values.
#include "app/attribute_fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "segd/utc_time.hpp"

// clang-format off
constexpr attribute_info attribute_infos[attribute_count] = {
    {attribute_id::start_year, "start_year", "year of the first sample"},
    {attribute_id::start_day, "start_day", "day of the year of the first sample, from 1"},
    {attribute_id::start_hour, "start_hour", "hour of the first sample"},
    {attribute_id::start_minute, "start_minute", "minute of the first sample"},
    {attribute_id::start_second, "start_second", "second of the first sample"},
    {attribute_id::start_microsecond, "start_microsecond",
     "microseconds of the first sample past its second"},
    {attribute_id::time_basis, "time_basis",
     "SEG-Y time basis code: 4 (UTC) from a per-trace or GPS clock field, 0 from general header block 1"},
    {attribute_id::channel_set, "channel_set", "channel set number"},
    {attribute_id::trace_number, "trace_number", "trace number within its channel set"},
    {attribute_id::record_trace_number, "record_trace_number",
     "trace number unique in the record: the traces of the channel sets before it plus trace_number"},
    {attribute_id::receiver_line, "receiver_line",
     "receiver line: receiver_line_24, else receiver_line_extended"},
    {attribute_id::receiver_point, "receiver_point",
     "receiver point: receiver_point_24, else receiver_point_extended"},
    {attribute_id::receiver_index, "receiver_index", "receiver point index"},
    {attribute_id::receiver_line_24, "receiver_line_24",
     "receiver line, 24-bit form (extension 1 bytes 1-3)"},
    {attribute_id::receiver_point_24, "receiver_point_24",
     "receiver point, 24-bit form (extension 1 bytes 4-6)"},
    {attribute_id::receiver_line_extended, "receiver_line_extended",
     "receiver line, extended fixed-point form (extension 1 bytes 11-15)"},
    {attribute_id::receiver_point_extended, "receiver_point_extended",
     "receiver point, extended fixed-point form (extension 1 bytes 16-20)"},
    {attribute_id::source_line, "source_line", "source line"},
    {attribute_id::source_point, "source_point", "source point"},
    {attribute_id::source_index, "source_index", "source point index"},
    {attribute_id::source_point_scalar, "source_point_scalar",
     "SEG-Y scalar of a scaled source_point"},
    {attribute_id::receiver_x, "receiver_x",
     "receiver easting (m) or longitude (degrees)"},
    {attribute_id::receiver_y, "receiver_y",
     "receiver northing (m) or latitude (degrees)"},
    {attribute_id::receiver_elevation, "receiver_elevation", "receiver elevation, m"},
    {attribute_id::receiver_depth, "receiver_depth",
     "receiver depth below the surface (water depth of a seabed unit), m"},
    {attribute_id::source_x, "source_x", "source easting, m"},
    {attribute_id::source_y, "source_y", "source northing, m"},
    {attribute_id::source_elevation, "source_elevation", "source elevation, m"},
    {attribute_id::coordinate_units, "coordinate_units",
     "SEG-Y coordinate units: 1 length (m), 3 decimal degrees"},
    {attribute_id::coordinate_scalar, "coordinate_scalar",
     "SEG-Y scalar of scaled positions"},
    {attribute_id::height_scalar, "height_scalar",
     "SEG-Y scalar of scaled elevations and depths"},
    {attribute_id::sensor_type, "sensor_type",
     "SEG-D sensor type: 1 hydrophone, 2 vertical geophone, 3 in-line, 4 cross-line, 6-9 accelerometers"},
    {attribute_id::component, "component",
     "SEG-Y trace identification code of the sensor's component: 11 pressure, 12 vertical, 13 cross-line, "
     "14 in-line"},
    {attribute_id::unit_serial, "unit_serial", "serial number of the recording unit"},
    {attribute_id::unit_channel, "unit_channel", "channel of the recording unit"},
    {attribute_id::gain_type, "gain_type",
     "SEG-Y gain type: 1 fixed, 2 binary, 3 floating point"},
    {attribute_id::gain_db, "gain_db", "instrument gain, dB"},
    {attribute_id::alias_filter_hz, "alias_filter_hz", "alias filter frequency, Hz"},
    {attribute_id::alias_filter_slope, "alias_filter_slope", "alias filter slope, dB/octave"},
    {attribute_id::low_cut_hz, "low_cut_hz", "low-cut filter frequency, Hz"},
    {attribute_id::low_cut_slope, "low_cut_slope", "low-cut filter slope, dB/octave"},
    {attribute_id::notch_hz, "notch_hz", "first notch filter frequency, Hz"},
    {attribute_id::sensor_resistance, "sensor_resistance", "sensor resistance measured, ohm"},
    {attribute_id::sensor_resistance_low, "sensor_resistance_low", "sensor resistance low limit, ohm"},
    {attribute_id::sensor_resistance_high, "sensor_resistance_high", "sensor resistance high limit, ohm"},
    {attribute_id::sensor_tilt, "sensor_tilt", "sensor tilt measured, %"},
    {attribute_id::sensor_tilt_limit, "sensor_tilt_limit", "sensor tilt limit, %"},
    {attribute_id::sensor_capacitance, "sensor_capacitance", "sensor capacitance measured, nF"},
    {attribute_id::sensor_leakage, "sensor_leakage", "sensor leakage measured, megohm"},
    {attribute_id::sensor_leakage_limit, "sensor_leakage_limit", "sensor leakage limit, megohm"},
    {attribute_id::sensor_fault, "sensor_fault",
     "1 when a sensor test (resistance, tilt, capacitance, cut-off, leakage) failed, 0 when all passed"},
    {attribute_id::offset, "offset",
     "SPS: horizontal distance from source to receiver, negative where the receiver point is below the "
     "source point on the same line"},
    {attribute_id::source_depth, "source_depth", "SPS: source depth below the surface"},
    {attribute_id::receiver_datum, "receiver_datum", "SPS: seismic datum elevation at the receiver"},
    {attribute_id::source_datum, "source_datum", "SPS: seismic datum elevation at the source"},
    {attribute_id::source_water_depth, "source_water_depth", "SPS: water depth at the source"},
    {attribute_id::receiver_water_depth, "receiver_water_depth",
     "SPS: water depth at the receiver, else the recorder's receiver_depth"},
    {attribute_id::source_static, "source_static", "SPS: source static correction, ms"},
    {attribute_id::receiver_static, "receiver_static", "SPS: receiver static correction, ms"},
    {attribute_id::uphole_time, "uphole_time", "SPS: uphole time at the source, ms"},
    {attribute_id::cdp_x, "cdp_x", "SPS: easting of the midpoint of source and receiver"},
    {attribute_id::cdp_y, "cdp_y", "SPS: northing of the midpoint of source and receiver"},
    {attribute_id::rms, "rms", "qc=1: root mean square of the finite samples the input held"},
    {attribute_id::peak, "peak", "qc=1: largest magnitude of those samples"},
    {attribute_id::mean, "mean", "qc=1: mean of those samples"},
    {attribute_id::nonfinite, "nonfinite", "qc=1: samples that are infinite or not a number"},
    {attribute_id::dead, "dead", "qc=1: 1 when every sample the input held has one value"},
    {attribute_id::clipped, "clipped", "qc=1: samples at the full scale of their format (after gain)"},
    {attribute_id::cut, "cut", "qc=1: samples that the input did not hold (it ends inside the trace)"},
};
// clang-format on

namespace {

// The bound applies to magnitudes, so -2147483648, which an i32 could hold, counts as too large.
// As a double it is exact, and the products compared with it are doubles too, so a value far
// beyond 32 bits compares correctly instead of overflowing.
constexpr double largest_i32 = 2147483647;

// Proves at compile time that entry k of the table describes the attribute numbered k, which
// attribute() needs in order to index it directly. An entry left out shows up as well: the array
// has a fixed size, so its last element would be zero-filled and carry id 0 (start_year) at a
// position other than 0.
constexpr bool infos_in_id_order() {
    for (std::size_t k = 0; k < std::size(attribute_infos); ++k)
        if (static_cast<std::size_t>(attribute_infos[k].id) != k) return false;
    return true;
}

// There is no range check: k must be 0 to 4. The callers here start from at most 4 and count down,
// or stop at 3, so the decimals given in the trace attributes must stay within that range too. The
// tables in scalar_of and scale_factors end at the same power.
double power_of_ten(int k) {
    constexpr double powers[] = {1, 10, 100, 1000, 10000};
    return powers[k];
}

// The largest magnitude of the values set.
template <typename... Values>
double largest_of(const Values&... values) {
    // An unset value counts as 0 and so never limits the decimals; with none set the result is 0,
    // and fitting_decimals returns what was wanted. The list must hold at least one value, since
    // std::max of an empty list is undefined.
    return std::max({(values ? std::fabs(*values) : 0.0)...});
}

// The most decimals, up to `wanted`, that keep a value of magnitude `largest` within a 32-bit integer.
int fitting_decimals(int wanted, double largest) {
    // For 6543210.25 with 3 decimals wanted, 6543210250 is too large but 654321025 fits, so the
    // result is 2. The count stops at 0 even if the whole number itself is too large; place_field
    // then finds that it does not fit and writes 0.
    int k = wanted;
    while (k > 0 && largest * power_of_ten(k) > largest_i32) --k;
    return k;
}

// The fewest decimals (0-4) that give the value exactly, or 4.
int exact_decimals(double value) {
    // 1234.25 is 0.25 from a whole number as it stands and 0.5 from one after times 10, but times
    // 100 gives 123425, so the result is 2.
    for (int k = 0; k < 4; ++k) {
        const double scaled = value * power_of_ten(k);
        // The tolerance is needed because most decimal fractions have no exact binary form: 0.07 *
        // 100 comes out slightly off 7, and a test for equality would ask for more decimals than
        // the value has.
        if (std::fabs(scaled - std::nearbyint(scaled)) < 1e-6) return k;
    }
    // Reached without testing the fourth decimal: a value such as 1/3 ends here and is rounded
    // when placed. A NaN or an infinity also ends here, as its difference is NaN and fails each
    // comparison.
    return 4;
}

}  // namespace

// A new attribute needs its enumerator, its entry at the same position and a raised
// attribute_count together.
static_assert(infos_in_id_order());

// Compares whole names, case included, one entry after another. The pointer refers to the static
// table and stays valid for the whole run; a null result means that no attribute has the name,
// which parse_line turns into a message with suggestions.
const attribute_info* find_attribute(std::string_view name) {
    for (const attribute_info& info : attribute_infos)
        if (name == info.name) return &info;
    return nullptr;
}

// The id is used as an index unchecked, so it must be one of the enumerators.
const attribute_info& attribute(attribute_id id) {
    return attribute_infos[static_cast<std::size_t>(id)];
}

trace_scalars scalars_of(const trace_attributes& a) {
    trace_scalars s;
    s.arc_seconds = a.coordinates == coordinate_kind::geographic;
    // Degrees are multiplied by 3600 before the fit is judged, because the field takes seconds of
    // arc: a longitude of 179.5 becomes 646200, or 64620000 with two decimals. scale_factors
    // applies the same unit when placing, and the two must agree or a value judged to fit could
    // overflow its field.
    const double unit = s.arc_seconds ? arc_seconds_per_degree : 1;
    // A trace has one coordinate scalar for receiver, source and midpoint, so the largest of them
    // decides the decimals of all.
    s.coordinate = fitting_decimals(
        s.arc_seconds ? arc_second_decimals : a.position_decimals,
        unit * largest_of(a.receiver_x, a.receiver_y, a.source_x, a.source_y, a.cdp_x, a.cdp_y));
    // The heights and depths share one scalar in the same way, with no unit conversion. The values
    // listed here match those in has_height, which decides whether height_scalar is set at all; a
    // new height belongs in both.
    s.height = fitting_decimals(
        a.height_decimals,
        largest_of(a.receiver_elevation, a.receiver_depth, a.source_elevation, a.source_depth,
                   a.receiver_datum, a.source_datum, a.source_water_depth, a.receiver_water_depth));
    // The decimals come from the value itself: 1001.5 needs one and is stored as 10015 with scalar
    // -10. For 300000.1234 four would be exact, but 3000001234 is too large, so three are kept.
    // When unset, the 0 stays and scalar_of gives no scalar.
    if (a.source_point)
        s.source_point = fitting_decimals(exact_decimals(*a.source_point), std::fabs(*a.source_point));
    return s;
}

// The result holds a reference to `a` and the statistics pointer, not copies, so both must outlive
// it; do not pass a temporary. A null pointer leaves the statistics attributes unset.
attribute_source source_of(const trace_attributes& a, const trace_statistics* statistics) {
    return {a, scalars_of(a), calendar_of(a.start_time_us), statistics};
}

attribute_values values_of(const trace_attributes& a, const trace_statistics* statistics) {
    const attribute_source source = source_of(a, statistics);
    attribute_values v;
    // Copied, so that the returned values do not depend on `a` or the statistics any longer.
    v.scalars = source.scalars;
    // Relies on the ids running from 0 without gaps. Each element gets written, which matters
    // because the array starts uninitialised; an attribute that is not set becomes a NaN, to be
    // tested with is_set.
    for (std::size_t k = 0; k < attribute_count; ++k)
        v.of[k] = attribute_value(static_cast<attribute_id>(k), source);
    return v;
}
