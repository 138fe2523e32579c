// The default map, map files and the placing of attributes.
#include "app/attribute_map.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/segy.hpp"
#include "app/trace_record.hpp"
#include "par/par.hpp"

namespace {

struct field_type_info {
    field_type type;
    const char* name;
    int width;
};
constexpr field_type_info field_types[] = {
    {field_type::i16, "i16", 2}, {field_type::i32, "i32", 4}, {field_type::u16, "u16", 2},
    {field_type::u32, "u32", 4}, {field_type::f32, "f32", 4}, {field_type::f64, "f64", 8},
};

constexpr const field_type_info& info_of(field_type type) {
    return field_types[static_cast<std::size_t>(type)];
}

bool overlap(int first_a, int width_a, int first_b, int width_b) {
    return first_a < first_b + width_b && first_b < first_a + width_a;
}

bool is_start_time(attribute_id id) {
    return id >= attribute_id::start_year && id <= attribute_id::start_second;
}

bool is_source_position(attribute_id id) {
    return id == attribute_id::source_x || id == attribute_id::source_y;
}

constexpr mapped_field field(attribute_id id, int first_byte, field_type type,
                             scaled_by scalar = scaled_by::none) {
    return {id, first_byte, type, 1, scalar, false};
}
constexpr mapped_field over_record(attribute_id id, int first_byte) {
    return {id, first_byte, field_type::i16, 1, scaled_by::none, true};
}

// The default map, in byte order.
namespace defaults {
using enum attribute_id;
using enum field_type;
constexpr scaled_by by_coordinate = scaled_by::coordinate_scalar, by_height = scaled_by::height_scalar,
                    by_source_point = scaled_by::source_point_scalar;
constexpr mapped_field fields[] = {
    field(source_point, 17, i32),  // rounded; 197-200 hold it with its scalar
    over_record(component, 29),
    field(receiver_elevation, 41, i32, by_height),
    field(source_elevation, 45, i32, by_height),
    field(receiver_depth, 65, i32, by_height),  // the water column height at the receiver
    field(height_scalar, 69, i16),
    field(coordinate_scalar, 71, i16),
    field(source_x, 73, i32, by_coordinate),
    field(source_y, 77, i32, by_coordinate),
    field(receiver_x, 81, i32, by_coordinate),
    field(receiver_y, 85, i32, by_coordinate),
    field(coordinate_units, 89, i16),
    field(gain_type, 119, i16),
    field(gain_db, 121, i16),
    field(alias_filter_hz, 141, i16),
    field(alias_filter_slope, 143, i16),
    field(notch_hz, 145, i16),
    field(low_cut_hz, 149, i16),
    field(low_cut_slope, 153, i16),
    over_record(start_year, 157),
    over_record(start_day, 159),
    over_record(start_hour, 161),
    over_record(start_minute, 163),
    over_record(start_second, 165),
    field(time_basis, 167, i16),
    field(receiver_line, 189, i32),
    field(receiver_point, 193, i32),
    field(source_point, 197, i32, by_source_point),
    field(source_point_scalar, 201, i16),
};

// What a geometry merge adds; the water depth at the receiver takes 65-68 from the recorder's depth.
constexpr mapped_field geometry_added[] = {
    field(offset, 37, i32),  // no scalar: whole units
    field(source_depth, 49, i32, by_height),
    field(receiver_datum, 53, i32, by_height),
    field(source_datum, 57, i32, by_height),
    field(source_water_depth, 61, i32, by_height),
    field(receiver_water_depth, 65, i32, by_height),
    field(uphole_time, 95, i16),  // whole milliseconds: 215-216 stay 0
    field(source_static, 99, i16),
    field(receiver_static, 101, i16),
    field(cdp_x, 181, i32, by_coordinate),
    field(cdp_y, 185, i32, by_coordinate),
};
constexpr auto geometry_fields = [] {
    std::array<mapped_field, std::size(fields) - 1 + std::size(geometry_added)> all{};
    std::size_t n = 0;
    for (const mapped_field& f : fields)
        if (f.attribute != receiver_depth) all[n++] = f;
    for (const mapped_field& f : geometry_added) all[n++] = f;
    std::sort(all.begin(), all.end(),
              [](const mapped_field& a, const mapped_field& b) { return a.first_byte < b.first_byte; });
    return all;
}();
}  // namespace defaults

// ---- Map files ----

struct map_line {
    int number;
    mapped_field field;
};

[[noreturn]] void refuse(const char* path, int line, const std::string& why) {
    err("map=%s line %d: %s", path, line, why.c_str());
}

bool parse_integer(const std::string& word, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(word.c_str(), &end, 10);
    return errno == 0 && end != word.c_str() && *end == '\0';
}

bool parse_factor(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0' && std::isfinite(value) && value != 0;
}

mapped_field parse_line(const char* path, int number, const std::vector<std::string>& words) {
    if (words.size() < 3 || words.size() > 4)
        refuse(
            path, number,
            "expected ATTRIBUTE FIRST_BYTE TYPE [SCALE], found " + std::to_string(words.size()) + " words");
    const attribute_info* info = find_attribute(words[0].c_str());
    if (!info) refuse(path, number, "unknown attribute '" + words[0] + "'");
    const auto type = std::find_if(std::begin(field_types), std::end(field_types),
                                   [&](const field_type_info& t) { return words[2] == t.name; });
    if (type == std::end(field_types))
        refuse(path, number, "unknown type '" + words[2] + "' (i16 i32 u16 u32 f32 f64)");
    long first = 0;
    if (!parse_integer(words[1], first) || first < 1 || first + type->width - 1 > 240)
        refuse(
            path, number,
            "a " + std::string(type->name) + " field at byte '" + words[1] + "' is not within bytes 1-240");
    mapped_field f{info->id, static_cast<int>(first), type->type, 1, scaled_by::none, false};
    if (words.size() == 4 && !parse_factor(words[3], f.factor))
        refuse(path, number, "scale '" + words[3] + "' is not a finite non-zero number");
    return f;
}

// What a field would overwrite of the fields that varnock fills already, or an empty text.
std::string filled_field_under(const mapped_field& f) {
    const int width = field_width(f.type);
    const auto bytes = [](int first, int w) {
        return std::to_string(first) + "-" + std::to_string(first + w - 1);
    };
    for (const trace_record_field& r : trace_record_fields)
        if (overlap(f.first_byte, width, r.first_byte, r.width))
            return "the trace record's " + std::string(r.name) + " (bytes " + bytes(r.first_byte, r.width) +
                   ")";
    for (const segy_own_field& s : segy_own_fields)
        if (overlap(f.first_byte, width, s.first_byte, segy_own_field_width))
            return "bytes " + bytes(s.first_byte, segy_own_field_width) + ", which SEG-Y numbers traces with";
    return "";
}

std::vector<map_line> read_map_lines(const char* path) {
    std::ifstream in(path);
    if (!in) err("map=%s: cannot be read: %s", path, std::strerror(errno));
    std::vector<map_line> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        text = text.substr(0, text.find('#'));
        std::istringstream split(text);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;
        const mapped_field f = parse_line(path, number, words);
        const int width = field_width(f.type);
        if (const std::string filled = filled_field_under(f); !filled.empty())
            refuse(path, number,
                   "bytes " + std::to_string(f.first_byte) + "-" + std::to_string(f.first_byte + width - 1) +
                       " overlap " + filled);
        for (const map_line& earlier : lines) {
            if (overlap(f.first_byte, width, earlier.field.first_byte, field_width(earlier.field.type)))
                refuse(path, number, "the field overlaps that of line " + std::to_string(earlier.number));
        }
        lines.push_back({number, f});
    }
    if (in.bad()) err("map=%s: cannot be read: %s", path, std::strerror(errno));
    return lines;
}

// ---- Placing ----

std::uint16_t swapped(std::uint16_t v) {
    return __builtin_bswap16(v);
}
std::uint32_t swapped(std::uint32_t v) {
    return __builtin_bswap32(v);
}
std::uint64_t swapped(std::uint64_t v) {
    return __builtin_bswap64(v);
}

template <typename T>
void put_in_order(std::uint8_t* at, std::uint64_t bits, std::endian order) {
    auto value = static_cast<T>(bits);
    if (order != std::endian::native) value = swapped(value);
    std::memcpy(at, &value, sizeof value);
}

void put_bytes(std::uint8_t* at, std::uint64_t bits, int width, std::endian order) {
    switch (width) {
        case 2:
            return put_in_order<std::uint16_t>(at, bits, order);
        case 4:
            return put_in_order<std::uint32_t>(at, bits, order);
        default:
            return put_in_order<std::uint64_t>(at, bits, order);
    }
}

// The bits of a value in its type: 0 for a value not set, not finite or beyond the type's range.
std::uint64_t bits_of(double v, field_type type) {
    // Rounded half away from zero: the range is checked first, so that the conversion is defined (and
    // a value not finite is out of every range).
    const auto integer = [v](double low, double high) -> std::uint64_t {
        if (!(v > low - 0.5 && v < high + 0.5)) return 0;
        const auto r = static_cast<std::int64_t>(v + (v < 0 ? -0.5 : 0.5));
        return static_cast<std::uint64_t>(r);
    };
    switch (type) {
        case field_type::i16:
            return integer(-32768, 32767);
        case field_type::i32:
            return integer(-2147483648.0, 2147483647.0);
        case field_type::u16:
            return integer(0, 65535);
        case field_type::u32:
            return integer(0, 4294967295.0);
        case field_type::f32:
            return std::isfinite(v) ? std::bit_cast<std::uint32_t>(static_cast<float>(v)) : 0;
        case field_type::f64:
            return std::isfinite(v) ? std::bit_cast<std::uint64_t>(v) : 0;
    }
    return 0;
}

// The factors of the scalars, by scaled_by.
std::array<double, 4> scale_factors(const trace_scalars& s) {
    constexpr double powers[] = {1, 10, 100, 1000, 10000};
    return {1, powers[s.coordinate], powers[s.height], powers[s.source_point]};
}
static_assert(static_cast<int>(scaled_by::none) == 0 && static_cast<int>(scaled_by::coordinate_scalar) == 1 &&
              static_cast<int>(scaled_by::height_scalar) == 2 &&
              static_cast<int>(scaled_by::source_point_scalar) == 3);

// One field of a trace. Inlined into the default map's fields one by one, where each field's constants fold
// away: the conversion costs a trace a few instructions a field.
[[gnu::always_inline]] inline void place_field(const mapped_field& f, const attribute_source& source,
                                               const std::array<double, 4>& scales, std::uint8_t* header,
                                               std::endian order) {
    const trace_attributes& a = source.attributes;
    // A field not set keeps the zeros of the header around the record's fields, or over one of them the
    // record's own value.
    const double value = attribute_value(f.attribute, source);
    if (!is_set(value)) return;
    if (f.over_record_field && is_start_time(f.attribute) && a.time_from != time_source::clock) return;
    // One coordinate unit code covers both positions: a projected source beside a geographic receiver has
    // no place.
    if (f.scalar == scaled_by::coordinate_scalar && is_source_position(f.attribute) &&
        a.coordinates == coordinate_kind::geographic)
        return;
    const double scaled = value * scales[static_cast<std::size_t>(f.scalar)] * f.factor;
    put_bytes(header + f.first_byte - 1, bits_of(scaled, f.type), info_of(f.type).width, order);
}

template <const auto& fields, std::size_t... field>
void place_default_fields(const attribute_source& source, const std::array<double, 4>& scales,
                          std::uint8_t* header, std::endian order, std::index_sequence<field...>) {
    (place_field(fields[field], source, scales, header, order), ...);
}

}  // namespace

int field_width(field_type type) {
    return info_of(type).width;
}

const char* field_type_name(field_type type) {
    return info_of(type).name;
}

attribute_map default_attribute_map(bool geometry) {
    attribute_map map;
    if (geometry) {
        map.fields.assign(std::begin(defaults::geometry_fields), std::end(defaults::geometry_fields));
    } else {
        map.fields.assign(std::begin(defaults::fields), std::end(defaults::fields));
    }
    map.is_default = true;
    map.geometry = geometry;
    return map;
}

attribute_map read_attribute_map(const char* path, bool geometry) {
    const std::vector<map_line> lines = read_map_lines(path);
    attribute_map map = default_attribute_map(geometry);
    std::erase_if(map.fields, [&](const mapped_field& d) {
        return std::any_of(lines.begin(), lines.end(), [&](const map_line& l) {
            return l.field.attribute == d.attribute ||
                   overlap(l.field.first_byte, field_width(l.field.type), d.first_byte, field_width(d.type));
        });
    });
    for (const map_line& l : lines) map.fields.push_back(l.field);
    std::sort(map.fields.begin(), map.fields.end(),
              [](const mapped_field& a, const mapped_field& b) { return a.first_byte < b.first_byte; });
    map.name = path;
    map.is_default = false;
    return map;
}

void place_attributes(const attribute_map& map, const trace_attributes& a, std::uint8_t* header,
                      std::endian order) {
    const attribute_source source = source_of(a);
    const std::array<double, 4> scales = scale_factors(source.scalars);
    if (map.is_default && map.geometry) {
        place_default_fields<defaults::geometry_fields>(
            source, scales, header, order, std::make_index_sequence<defaults::geometry_fields.size()>());
        return;
    }
    if (map.is_default) {
        place_default_fields<defaults::fields>(source, scales, header, order,
                                               std::make_index_sequence<std::size(defaults::fields)>());
        return;
    }
    for (const mapped_field& f : map.fields) place_field(f, source, scales, header, order);
}
