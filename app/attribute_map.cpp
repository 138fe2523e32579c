// The default map, map files and the placing of attributes.
#include "app/attribute_map.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "app/segy_trace_headers.hpp"
#include "app/trace_record.hpp"
#include "par/par.hpp"

namespace {

struct field_type_info {
    field_type type;
    const char* name;
    // In bytes. put_bytes also chooses the integer it stores by this width.
    int width;
};
// The rows must follow the order of field_type, because info_of uses the enum value as an index. A
// new type goes at the same position in both.
constexpr field_type_info field_types[] = {
    {field_type::i16, "i16", 2}, {field_type::i32, "i32", 4}, {field_type::u16, "u16", 2},
    {field_type::u32, "u32", 4}, {field_type::f32, "f32", 4}, {field_type::f64, "f64", 8},
};

constexpr const field_type_info& info_of(field_type type) {
    return field_types[static_cast<std::size_t>(type)];
}

// Each field covers first up to, but not including, first + width, so neighbours do not overlap:
// for 4-byte fields at 73 and 77, 77 < 73 + 4 is false. A 2-byte field at 75 does overlap the one
// at 73.
bool overlap(int first_a, int width_a, int first_b, int width_b) {
    return first_a < first_b + width_b && first_b < first_a + width_a;
}

// Compares enum positions, so start_year to start_second must stay next to each other in
// attribute_id. start_microsecond comes after them and is not included.
bool is_start_time(attribute_id id) {
    return id >= attribute_id::start_year && id <= attribute_id::start_second;
}

bool is_source_position(attribute_id id) {
    return id == attribute_id::source_x || id == attribute_id::source_y;
}

// A default field has factor 1 and may depend on a per-trace scalar, which a map file cannot ask
// for.
constexpr mapped_field field(attribute_id id, int first_byte, field_type type,
                             scaled_by scalar = scaled_by::none) {
    return {id, first_byte, type, 1, scalar, false};
}
// The last value sets over_record_field, which makes place_field keep the record's own number when
// the trace has nothing better.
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

// A map is a short text: anything larger, or a line longer than any field's, is not one.
constexpr std::size_t map_file_limit = std::size_t{1} << 20;
constexpr std::size_t map_line_limit = 4096;

struct map_line {
    std::int64_t number;
    mapped_field field;
};

[[noreturn]] void refuse(const char* path, std::int64_t line, const std::string& why) {
    err("map=%s line %lld: %s", path, static_cast<long long>(line), why.c_str());
}

// A word as a message quotes it.
std::string quoted(const std::string& word) {
    std::string text(1, '\'');
    text.append(printable(word)).push_back('\'');
    return text;
}

// The whole word is the number: a NUL within it ends nothing.
bool parse_integer(const std::string& word, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(word.c_str(), &end, 10);
    return errno == 0 && end != word.c_str() && end == word.c_str() + word.size();
}

bool parse_factor(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && end == word.c_str() + word.size() && std::isfinite(value) && value != 0;
}

// The attributes within two edits of a name that is none, or else all of them.
std::string attribute_suggestion(const std::string& name) {
    std::string near;
    for (const attribute_info& info : attribute_infos)
        if (edit_distance(name, info.name) <= 2) near.append(near.empty() ? "" : " or ").append(info.name);
    if (!near.empty()) return "did you mean " + near + "?";
    std::string all = "attributes:";
    for (const attribute_info& info : attribute_infos) all.append(" ").append(info.name);
    return all;
}

mapped_field parse_line(const char* path, std::int64_t number, const std::vector<std::string>& words) {
    if (words.size() < 3 || words.size() > 4)
        refuse(
            path, number,
            "expected ATTRIBUTE FIRST_BYTE TYPE [SCALE], found " + std::to_string(words.size()) + " words");
    const attribute_info* info = find_attribute(words[0]);
    if (!info)
        refuse(path, number,
               "unknown attribute " + quoted(words[0]) + " (" + attribute_suggestion(words[0]) + ")");
    const auto type = std::find_if(std::begin(field_types), std::end(field_types),
                                   [&](const field_type_info& t) { return words[2] == t.name; });
    if (type == std::end(field_types))
        refuse(path, number, "unknown type " + quoted(words[2]) + " (i16 i32 u16 u32 f32 f64)");
    // The range is checked before any arithmetic on the number, which may be near the top of its type.
    long first = 0;
    if (!parse_integer(words[1], first) || first < 1 || first > 241 - type->width)
        refuse(path, number,
               "a " + std::string(type->name) + " field at byte " + quoted(words[1]) +
                   " is not within bytes 1-240");
    mapped_field f{info->id, static_cast<int>(first), type->type, 1, scaled_by::none, false};
    if (words.size() == 4 && !parse_factor(words[3], f.factor))
        refuse(path, number, "scale " + quoted(words[3]) + " is not a finite non-zero number");
    return f;
}

// What a field would overwrite of the fields that varnock fills already, or an empty text.
std::string filled_field_under(const mapped_field& f) {
    const int width = field_width(f.type);
    const auto bytes = [](int first, int w) {
        return std::to_string(first) + "-" + std::to_string(first + w - 1);
    };
    // The first overlap found is the one reported, and the record's fields are tried before the
    // SEG-Y trace numbers.
    for (const trace_record_field& r : trace_record_fields)
        if (overlap(f.first_byte, width, r.first_byte, r.width))
            return "the trace record's " + std::string(r.name) + " (bytes " + bytes(r.first_byte, r.width) +
                   ")";
    for (const segy_own_field& s : segy_own_fields)
        if (overlap(f.first_byte, width, s.first_byte, segy_own_field_width))
            return "bytes " + bytes(s.first_byte, segy_own_field_width) + ", which SEG-Y numbers traces with";
    return "";
}

[[noreturn]] void unreadable(const char* path, int fd, int reason) {
    if (fd >= 0) close(fd);
    err("map=%s: cannot be read: %s", path, std::strerror(reason));
}

// The text of the map file: a regular file of at most map_file_limit bytes, read whole (and refused when it
// grew past the limit meanwhile).
std::string read_map_text(const char* path) {
    // Without waiting for a writer, should it be a FIFO: only a regular file gets read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) unreadable(path, fd, errno);
    struct stat status;
    if (fstat(fd, &status) != 0) unreadable(path, fd, errno);
    const auto too_large = [&] {
        close(fd);
        err("map=%s: larger than a map may be (1 MiB)", path);
    };
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        err("map=%s: not a regular file", path);
    }
    if (static_cast<std::uint64_t>(status.st_size) > map_file_limit) too_large();
    std::string text(map_file_limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) unreadable(path, fd, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > map_file_limit) too_large();
    close(fd);
    text.resize(got);
    return text;
}

// The words of a line up to a '#', split at blanks.
std::vector<std::string> words_of(std::string_view line) {
    line = line.substr(0, line.find('#'));
    constexpr std::string_view blanks = " \t\r\v\f";
    std::vector<std::string> words;
    for (std::size_t at = line.find_first_not_of(blanks); at != std::string_view::npos;) {
        const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = line.find_first_not_of(blanks, end);
    }
    return words;
}

std::vector<map_line> read_map_lines(const char* path) {
    const std::string text = read_map_text(path);
    std::vector<map_line> lines;
    std::int64_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        ++number;
        if (end - at > map_line_limit)
            refuse(path, number, "longer than " + std::to_string(map_line_limit) + " bytes");
        const std::vector<std::string> words = words_of(std::string_view(text).substr(at, end - at));
        at = end + 1;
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
    // The cast keeps the low bits, which is right for negative integers in two's complement: -2
    // arrives as 64 bits ending in FFFE, and a 2-byte field stores FFFE.
    auto value = static_cast<T>(bits);
    if (order != std::endian::native) value = swapped(value);
    // Copied bytewise because a field may start at any byte of the header, with no regard to the
    // alignment of T.
    std::memcpy(at, &value, sizeof value);
}

void put_bytes(std::uint8_t* at, std::uint64_t bits, int width, std::endian order) {
    switch (width) {
        case 2:
            return put_in_order<std::uint16_t>(at, bits, order);
        case 4:
            return put_in_order<std::uint32_t>(at, bits, order);
        // Reached for width 8, the only other width in field_types.
        default:
            return put_in_order<std::uint64_t>(at, bits, order);
    }
}

// The bits of a value in its type; 0, and `fits` false, for a value not finite or beyond the type's range.
std::uint64_t bits_of(double v, field_type type, bool& fits) {
    // Rounded half away from zero: the range is checked first, so that the conversion is defined (and
    // a value not finite is out of every range).
    const auto integer = [v, &fits](double low, double high) -> std::uint64_t {
        fits = v > low - 0.5 && v < high + 0.5;
        if (!fits) return 0;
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
            fits = std::fabs(v) <= std::numeric_limits<float>::max();
            return fits ? std::bit_cast<std::uint32_t>(static_cast<float>(v)) : 0;
        case field_type::f64:
            fits = std::isfinite(v);
            return fits ? std::bit_cast<std::uint64_t>(v) : 0;
    }
    fits = false;
    return 0;
}

// The factors of the scalars, by scaled_by; positions in degrees become seconds of arc first.
std::array<double, 4> scale_factors(const trace_scalars& s) {
    constexpr double powers[] = {1, 10, 100, 1000, 10000};
    const double unit = s.arc_seconds ? arc_seconds_per_degree : 1;
    return {1, unit * powers[s.coordinate], powers[s.height], powers[s.source_point]};
}
static_assert(static_cast<int>(scaled_by::none) == 0 && static_cast<int>(scaled_by::coordinate_scalar) == 1 &&
              static_cast<int>(scaled_by::height_scalar) == 2 &&
              static_cast<int>(scaled_by::source_point_scalar) == 3);

// One field of a trace; false when its value does not fit, and is written as 0. Inlined into the default
// map's fields one by one, where each field's constants fold away: the conversion costs a trace a few
// instructions a field.
[[gnu::always_inline]] inline bool place_field(const mapped_field& f, const attribute_source& source,
                                               const std::array<double, 4>& scales, std::uint8_t* header,
                                               std::endian order) {
    const trace_attributes& a = source.attributes;
    // A field not set keeps the zeros of the header around the record's fields, or over one of them the
    // record's own value.
    const double value = attribute_value(f.attribute, source);
    if (!is_set(value)) return true;
    if (f.over_record_field && is_start_time(f.attribute) && a.time_from != time_source::clock) return true;
    // One coordinate unit code covers both positions: a projected source beside a geographic receiver has
    // no place.
    if (f.scalar == scaled_by::coordinate_scalar && is_source_position(f.attribute) &&
        a.coordinates == coordinate_kind::geographic)
        return true;
    const double scaled = value * scales[static_cast<std::size_t>(f.scalar)] * f.factor;
    bool fits = true;
    put_bytes(header + f.first_byte - 1, bits_of(scaled, f.type, fits), info_of(f.type).width, order);
    return fits;
}

// The default map's fields; a bit set for every field whose value did not fit.
template <const auto& fields, std::size_t... field>
std::uint64_t place_default_fields(const attribute_source& source, const std::array<double, 4>& scales,
                                   std::uint8_t* header, std::endian order, std::index_sequence<field...>) {
    static_assert(sizeof...(field) <= 64);
    std::uint64_t unfit = 0;
    ((unfit |= std::uint64_t{!place_field(fields[field], source, scales, header, order)} << field), ...);
    return unfit;
}

}  // namespace

int field_width(field_type type) {
    return info_of(type).width;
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

void place_attributes(attribute_map& map, const trace_attributes& a, std::uint8_t* header, std::endian order,
                      const trace_statistics* statistics) {
    const attribute_source source = source_of(a, statistics);
    const std::array<double, 4> scales = scale_factors(source.scalars);
    if (map.unfit.size() != map.fields.size()) [[unlikely]]
        map.unfit.assign(map.fields.size(), 0);  // a map put together field by field
    if (map.is_default) {
        std::uint64_t unfit = 0;
        if (map.geometry) {
            unfit = place_default_fields<defaults::geometry_fields>(
                source, scales, header, order, std::make_index_sequence<defaults::geometry_fields.size()>());
        } else {
            unfit = place_default_fields<defaults::fields>(
                source, scales, header, order, std::make_index_sequence<std::size(defaults::fields)>());
        }
        if (unfit != 0) [[unlikely]]
            for (std::size_t k = 0; k < map.unfit.size(); ++k) map.unfit[k] += (unfit >> k) & 1;
        return;
    }
    for (std::size_t k = 0; k < map.fields.size(); ++k)
        map.unfit[k] += !place_field(map.fields[k], source, scales, header, order);
}

void report_unfit_values(const attribute_map& map) {
    for (std::size_t k = 0; k < map.unfit.size(); ++k) {
        if (map.unfit[k] == 0) continue;
        const mapped_field& f = map.fields[k];
        const field_type_info& type = info_of(f.type);
        warn("%s%s: %s at bytes %d-%d (%s) could not hold the value of %lld traces, written as 0",
             map.is_default ? "" : "map=", map.is_default ? "the default map" : map.name.c_str(),
             attribute(f.attribute).name, f.first_byte, f.first_byte + type.width - 1, type.name,
             static_cast<long long>(map.unfit[k]));
    }
}
