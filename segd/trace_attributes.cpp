// Trace attributes of the standard blocks and of the makers' layouts. Byte numbers in the comments count
// from 1 within the block named (E1 ... E10 are a trace's extensions, EH the extended header, XH the
// external header); every binary field is big-endian.
#include "segd/trace_attributes.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "segd/channel_types.hpp"
#include "segd/utc_time.hpp"

namespace {

// Per-trace clock fields beyond this (the year 2200) are garbage, not times.
constexpr std::uint64_t latest_clock_us = 7258118400000000;

// Fields by byte number in a block that may be shorter than the field: missing bytes read as zeros,
// which every layout here records for "not set".
struct field_bytes {
    std::span<const std::uint8_t> b;

    std::uint64_t u(int first, int width) const {
        const auto start = static_cast<std::size_t>(first - 1);
        if (start + sizeof(std::uint64_t) <= b.size()) {
            // One load of the eight bytes from the field's first: a trace's fields cost a few
            // instructions each, not a few a byte.
            std::uint64_t word;
            std::memcpy(&word, b.data() + start, sizeof word);
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            return word >> (64 - 8 * width);
        }
        std::uint64_t value = 0;
        for (int k = 0; k < width; ++k) value = value << 8 | (start + k < b.size() ? b[start + k] : 0);
        return value;
    }
    std::uint8_t u8(int first) const { return static_cast<std::uint8_t>(u(first, 1)); }
    std::uint32_t u32(int first) const { return static_cast<std::uint32_t>(u(first, 4)); }
    std::int32_t s32(int first) const { return static_cast<std::int32_t>(u32(first)); }
    std::int32_t s24(int first) const {
        const auto raw = static_cast<std::int32_t>(u(first, 3));
        return raw >= 0x800000 ? raw - 0x1000000 : raw;
    }
    // 24.16: a signed 24-bit integer part, then a 16-bit binary fraction.
    double fixed_24_16(int first) const { return s24(first) + static_cast<double>(u(first + 3, 2)) / 65536; }
    // s32 degrees and a 16-bit fraction that adds away from zero.
    double degrees_32_16(int first) const {
        const std::int32_t whole = s32(first);
        const double fraction = static_cast<double>(u(first + 4, 2)) / 65536;
        return whole < 0 ? whole - fraction : whole + fraction;
    }
    float f32(int first) const { return std::bit_cast<float>(u32(first)); }
    double f64(int first) const { return std::bit_cast<double>(u(first, 8)); }
    bool all_ones(int first, int width) const {
        return u(first, width) == (std::uint64_t{1} << 8 * width) - 1;
    }
};

field_bytes extension(const trace_header_blocks& trace, std::size_t number) {
    return {trace.extensions[number - 1].bytes};
}

// Set when the value is finite.
std::optional<double> if_finite(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Set when the value is finite and not 0.
std::optional<double> nonzero(double value) {
    if (!std::isfinite(value) || value == 0) return std::nullopt;
    return value;
}

std::optional<std::int64_t> clock_time(std::uint64_t us) {
    if (us == 0 || us >= latest_clock_us) return std::nullopt;
    return static_cast<std::int64_t>(us);
}

// General header block 3: the first source set's line, point and index; 0 is "not set".
void decode_source_block(const segd_general_header_n& gh3, record_attributes& out) {
    const field_bytes b{std::span(reinterpret_cast<const std::uint8_t*>(&gh3), sizeof gh3)};
    if (gh3.block_number != 3) return;
    out.source_line = nonzero(b.fixed_24_16(4));
    out.source_point = nonzero(b.fixed_24_16(9));
    if (out.source_line || out.source_point) out.source_index = gh3.source_point_index;
}

std::optional<sensor_component> component_of(int sensor_type) {
    switch (sensor_type) {
        case 1:
            return sensor_component::pressure;
        case 2:
        case 6:
            return sensor_component::vertical;
        case 4:
        case 8:
            return sensor_component::crossline;
        case 3:
        case 7:
            return sensor_component::inline_;
        default:
            return std::nullopt;
    }
}

// Packed decimal digits of a 16-bit descriptor field, read as hexadecimal digits.
int bcd16(std::uint16_t raw) {
    return bcd4(static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw));
}

// The SEG-Y gain type of a descriptor's gain control code (the same codes in every revision).
std::optional<int> gain_type_of(int gain_control) {
    switch (gain_control) {
        case 3:
            return 1;  // fixed
        case 8:
            return 2;  // binary
        case 9:
            return 3;  // floating point
        default:
            return std::nullopt;
    }
}

// The descale exponent of descriptor bytes 7-8 in the standard order (byte 8 holds the sign and the high
// bits): the gain in dB that it undoes, 6.02 dB a factor of two.
int descale_gain_db(const segd_channel_set_header& csd) {
    const std::uint8_t low = csd.descale_multiplier[0], high = csd.descale_multiplier[1];
    const double exponent = ((high & 0x7F) << 8 | low) / 1024.0;
    return static_cast<int>(std::lround(6.02 * (high & 0x80 ? exponent : -exponent)));
}

void apply_channel_set(const channel_set_attributes& set, trace_attributes& out) {
    out.gain_type = set.gain_type;
    out.alias_filter_hz = set.alias_filter_hz;
    out.alias_filter_slope = set.alias_filter_slope;
    out.low_cut_hz = set.low_cut_hz;
    out.low_cut_slope = set.low_cut_slope;
    out.notch_hz = set.notch_hz;
}

void set_position(trace_attributes& out, coordinate_kind kind, double x, double y) {
    out.coordinates = kind;
    out.receiver_x = x;
    out.receiver_y = y;
}

// Extension 3: resistance low and high limits and value, tilt limit and value, their error flags (bytes
// 21-22); extension 4: capacitance value (bytes 9-12) and the capacitance and cut-off error flags (25-26);
// extension 5: leakage limit and value, its error flag (25). A flag is 0 when the test passed.
void decode_sercel_sensor_tests(const field_bytes& e3, const field_bytes& e4, const field_bytes& e5,
                                sensor_tests& out) {
    out.resistance_low = if_finite(e3.f32(1));
    out.resistance_high = if_finite(e3.f32(5));
    out.resistance = if_finite(e3.f32(9));
    out.tilt_limit = if_finite(e3.f32(13));
    out.tilt = if_finite(e3.f32(17));
    out.capacitance = if_finite(e4.f32(9));
    out.leakage_limit = if_finite(e5.f32(1));
    out.leakage = if_finite(e5.f32(5));
    out.fault = e3.u8(21) != 0 || e3.u8(22) != 0 || e4.u8(25) != 0 || e4.u8(26) != 0 || e5.u8(25) != 0;
}

}  // namespace

// ---- The makers' layouts ----

void decode_fairfield_record(const record_header_blocks& blocks, record_attributes& out) {
    const field_bytes eh{blocks.extended};
    out.position_decimals = out.height_decimals = 1;  // 0.1 m
    out.unit_serial = eh.u32(5);
    out.source_in_trace = eh.u8(48) != 1;  // 0 shots, 2 shot-sliced; 1 continuous recording
}

void decode_smartsolo_record(const record_header_blocks& blocks, record_attributes& out) {
    const field_bytes xh{blocks.external};
    out.position_decimals = out.height_decimals = 2;  // cm
    // Source easting, northing, elevation in cm; all zero when not set.
    const std::int32_t x = xh.s32(9), y = xh.s32(13), z = xh.s32(17);
    if (x != 0 || y != 0 || z != 0) {
        out.source_x = x / 100.0;
        out.source_y = y / 100.0;
        out.source_elevation = z / 100.0;
    }
}

void decode_sercel_record(const record_header_blocks& blocks, record_attributes& out) {
    const field_bytes eh{blocks.extended};
    out.position_decimals = out.height_decimals = 2;  // doubles in metres: centimetres are kept
    out.source_x = nonzero(eh.f64(573));
    out.source_y = nonzero(eh.f64(581));
    if (!out.source_x || !out.source_y) out.source_x = out.source_y = std::nullopt;
    out.source_elevation = nonzero(eh.f32(589));
    const std::optional<std::int64_t> gps = clock_time(eh.u(877, 8));
    if (gps) out.time_break_us = gps_to_unix_us(*gps);
}

void decode_fairfield_trace(const record_attributes& record, const trace_header_blocks& trace,
                            trace_attributes& out) {
    const field_bytes e2 = extension(trace, 2), e3 = extension(trace, 3), e4 = extension(trace, 4),
                      e5 = extension(trace, 5);
    if (record.source_in_trace) {
        out.source_line = e2.u32(1);
        out.source_point = e2.u32(5);
        out.source_index = e2.u8(9);
    }
    if (const std::optional<std::int64_t> t = clock_time(e3.u(1, 8))) {  // already UTC
        out.start_time_us = *t;
        out.time_from = time_source::clock;
    }
    out.gain_db = e4.u8(9);
    // Final receiver X, Y and depth, unsigned 0.1 m; the depth counts where a subsea positioning system
    // placed the unit (position source 3-10).
    const std::uint32_t x = e5.u32(18), y = e5.u32(22), depth = e5.u32(26);
    if (x != 0 || y != 0) set_position(out, coordinate_kind::projected, x / 10.0, y / 10.0);
    const int position_source = e5.u8(30);
    if (position_source >= 3 && position_source <= 10 && depth != 0) {
        out.receiver_depth = depth / 10.0;
        out.receiver_elevation = -(depth / 10.0);
    }
    out.unit_serial = record.unit_serial;
    out.unit_channel = trace.descriptor->streamer_cable_number;  // byte 31: the unit's channel
}

void decode_smartsolo_trace(const record_attributes&, const trace_header_blocks& trace,
                            trace_attributes& out) {
    const field_bytes e2 = extension(trace, 2), e3 = extension(trace, 3), e4 = extension(trace, 4),
                      e6 = extension(trace, 6);
    if (const std::optional<std::int64_t> gps = clock_time(e2.u(1, 8))) {
        out.start_time_us = gps_to_unix_us(*gps);
        out.time_from = time_source::clock;
    }
    // Easting, northing, elevation in cm: -9999900 or all three zero when not set.
    constexpr std::int32_t unset_cm = -9999900;
    const std::int32_t x = e3.s32(1), y = e3.s32(5), z = e3.s32(9);
    const bool none = x == 0 && y == 0 && z == 0;
    if (!none && x != unset_cm && y != unset_cm) {
        set_position(out, coordinate_kind::projected, x / 100.0, y / 100.0);
    } else {
        const double latitude = e4.degrees_32_16(1), longitude = e4.degrees_32_16(7);
        if (latitude != 0 || longitude != 0) {
            set_position(out, coordinate_kind::geographic, longitude, latitude);
            // Four decimals of a degree are about 11 m: the finest that SEG-Y's scalars give.
            out.position_decimals = 4;
        }
    }
    if (!none && z != unset_cm) out.receiver_elevation = z / 100.0;
    out.unit_serial = e6.u32(2);
    out.unit_channel = e6.u8(6);
    out.gain_db = trace.channel_set->descale_gain_db;
}

void decode_sercel_trace(const record_attributes& record, const trace_header_blocks& trace,
                         trace_attributes& out) {
    const field_bytes e1 = extension(trace, 1), e2 = extension(trace, 2), e6 = extension(trace, 6),
                      e7 = extension(trace, 7);
    // Line and point are unsigned in this layout.
    if (!e1.all_ones(1, 3)) out.receiver_line = out.receiver_line_24 = static_cast<std::int32_t>(e1.u(1, 3));
    if (!e1.all_ones(4, 3))
        out.receiver_point = out.receiver_point_24 = static_cast<std::int32_t>(e1.u(4, 3));
    if (record.time_break_us) {
        out.start_time_us = *record.time_break_us + 2000 * std::int64_t{trace.descriptor->start_time};
        out.time_from = time_source::clock;
    }
    const std::optional<double> x = nonzero(e2.f64(1)), y = nonzero(e2.f64(9));
    if (x && y) set_position(out, coordinate_kind::projected, *x, *y);
    out.receiver_elevation = nonzero(e2.f32(17));
    out.unit_serial = static_cast<std::uint32_t>(e6.u(2, 3));
    out.unit_channel = e6.u8(5);
    // The channel's full scale: 1600 mV the unit's 0 dB, 400 mV 12 dB more.
    if (e7.u8(5) == 1) out.gain_db = 0;
    if (e7.u8(5) == 2) out.gain_db = 12;
    decode_sercel_sensor_tests(extension(trace, 3), extension(trace, 4), extension(trace, 5), out.sensor);
}

const char* geometry_source_name(geometry_source source) {
    switch (source) {
        case geometry_source::sps:
            return "sps";
        case geometry_source::recorder:
            return "recorder";
        case geometry_source::none:
        case geometry_source::not_merged:
            break;
    }
    return "none";
}

const char* component_name(sensor_component component) {
    switch (component) {
        case sensor_component::pressure:
            return "pressure";
        case sensor_component::vertical:
            return "vertical";
        case sensor_component::crossline:
            return "crossline";
        case sensor_component::inline_:
            break;
    }
    return "inline";
}

channel_set_attributes decode_channel_set_attributes(const segd_channel_set_header& descriptor) {
    channel_set_attributes out;
    out.gain_type = gain_type_of(lo4(descriptor.sample_channel_gain));
    out.descale_gain_db = descale_gain_db(descriptor);
    out.alias_filter_hz = bcd16(descriptor.alias_filter_frequency);
    out.alias_filter_slope = bcd16(descriptor.alias_filter_slope);
    out.low_cut_hz = bcd16(descriptor.low_cut_filter_frequency);
    out.low_cut_slope = bcd16(descriptor.low_cut_filter_slope);
    out.notch_hz = bcd16(descriptor.first_notch) / 10.0;  // tenths of a hertz
    return out;
}

record_attributes decode_record_attributes(const record_header_blocks& blocks) {
    record_attributes out;
    out.recorder = blocks.recorder ? blocks.recorder : &standard_recorder();
    out.layout = out.recorder->layout;
    out.revision_major = blocks.gh2 ? blocks.gh2->revision_number[0] : 0;
    out.manufacturer_code = static_cast<int>(value_of(*blocks.gh1, gh1_field::manufacturer_code));
    const segd_record_values& v = blocks.values;
    out.record_time_us = unix_us_of({v.year, v.day_of_year, v.hour, v.minute, v.second, 0});
    if (blocks.gh3) decode_source_block(*blocks.gh3, out);
    if (out.recorder->decode_record) out.recorder->decode_record(blocks, out);
    return out;
}

void decode_standard_extension_1(const segd_trace_header_extension& e1, std::uint8_t channel_type,
                                 trace_attributes& out) {
    const field_bytes b{e1.bytes};
    // Bytes 1-3 and 4-6 all ones send the reader to the extended forms of bytes 11-15 and 16-20, which
    // are otherwise only set when not zero.
    const bool line_escaped = b.all_ones(1, 3), point_escaped = b.all_ones(4, 3);
    if (!line_escaped) out.receiver_line_24 = b.s24(1);
    if (!point_escaped) out.receiver_point_24 = b.s24(4);
    if (line_escaped || b.u(11, 5) != 0) out.receiver_line_extended = b.fixed_24_16(11);
    if (point_escaped || b.u(16, 5) != 0) out.receiver_point_extended = b.fixed_24_16(16);
    out.receiver_line =
        out.receiver_line_24 ? std::optional<double>(*out.receiver_line_24) : out.receiver_line_extended;
    out.receiver_point =
        out.receiver_point_24 ? std::optional<double>(*out.receiver_point_24) : out.receiver_point_extended;
    if (out.receiver_line || out.receiver_point) out.receiver_index = b.u8(7);
    if (const int type = b.u8(21); type != 0) {
        out.sensor_type = type;
        if (is_seismic_channel_type(channel_type)) out.component = component_of(type);
    }
}

trace_attributes decode_trace_attributes(const record_attributes& record, const trace_header_blocks& trace) {
    const segd_dem_trace_header& th = *trace.header;
    trace_attributes out;
    out.start_time_us = record.record_time_us;
    out.channel_set = static_cast<int>(value_of(
        th, th.channel_set == 0xFF ? dth_field::extended_channel_set_number : dth_field::channel_set));
    out.trace_number = static_cast<int>(value_of(th, dth_field::trace_number));
    out.record_trace_number = trace.traces_before_set + out.trace_number;
    out.source_line = record.source_line;
    out.source_point = record.source_point;
    out.source_index = record.source_index;
    out.source_x = record.source_x;
    out.source_y = record.source_y;
    out.source_elevation = record.source_elevation;
    out.position_decimals = record.position_decimals;
    out.height_decimals = record.height_decimals;
    if (trace.channel_set) apply_channel_set(*trace.channel_set, out);
    if (trace.extensions.empty() || record.revision_major >= 3) return out;
    decode_standard_extension_1(trace.extensions[0], trace.descriptor ? trace.descriptor->channel_type : 0,
                                out);
    if (!trace.descriptor || !trace.channel_set) return out;

    const recorder_profile* recorder = record.recorder;
    if (recorder && recorder->decode_trace && trace.extensions.size() == recorder->extensions)
        recorder->decode_trace(record, trace, out);
    return out;
}

position_tuple decode_position_tuple_1(const segd_typed_block& position_block_2) {
    const field_bytes b{position_block_2.bytes};
    if (b.u8(60 - 32) == 0) return {};  // quality 0: the tuple is not present
    return {if_finite(b.f64(33 - 32)), if_finite(b.f64(41 - 32)), if_finite(b.f64(49 - 32))};
}

void decode_rev3_general_block(const segd_typed_block& block, rev3_source_reader& reader,
                               record_attributes& out) {
    if (is_source_description(block.type)) {
        reader.in_first_source = ++reader.sources == 1;
        if (!reader.in_first_source) return;
        const field_bytes b{block.bytes};
        // Line and point have no "not set" value; an index of 0 is "not recorded".
        out.source_line = b.fixed_24_16(4);
        out.source_point = b.fixed_24_16(9);
        if (const int index = b.u8(14); index != 0) out.source_index = index;
        return;
    }
    if (!reader.in_first_source) return;
    if (block.type == block_type_measurement) {
        reader.in_first_source = false;  // the position blocks after it are the measurement's
    } else if (block.type == block_type_position) {
        reader.position_started = true;
    } else if (block.type == block_type_position + 1 && reader.position_started) {
        const position_tuple p = decode_position_tuple_1(block);
        out.source_x = p.coordinate_1;
        out.source_y = p.coordinate_2;
        out.source_elevation = p.coordinate_3;
        reader.in_first_source = false;  // only its first position block
    }
}

channel_set_attributes decode_rev3_channel_set_attributes(const rev3_channel_set& set) {
    const auto finite = [](float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; };
    channel_set_attributes out;
    out.gain_type = gain_type_of(set.gain_control);
    out.alias_filter_hz = finite(set.alias_filter_hz);
    out.alias_filter_slope = finite(set.alias_filter_slope);
    out.low_cut_hz = finite(set.low_cut_hz);
    out.low_cut_slope = finite(set.low_cut_slope);
    out.notch_hz = finite(set.notch_hz);
    return out;
}
