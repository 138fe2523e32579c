// JSON lines of the headers.
#include "app/header_dump.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "app/attribute_fields.hpp"
#include "par/par.hpp"

namespace {

// A line of size 1 holds only the opening brace its dump function put there, so the first key gets
// no comma and later ones do. The key is appended unescaped.
void add_key(std::string& line, const char* key) {
    if (line.size() > 1) line.push_back(',');
    line.push_back('"');
    line.append(key);
    line.append("\":");
}

void add_number(std::string& line, const char* key, double value) {
    add_key(line, key);
    // JSON has no notation for NaN or infinity. The overload for optional values relies on this
    // branch too.
    if (!std::isfinite(value)) {
        line.append("null");
        return;
    }
    // Room enough for either form: the shortest text of a double takes at most 24 characters, and
    // a whole number below 2^53 at most 17 with its sign. std::to_chars writes no terminating
    // null, hence the append by pointers.
    char text[32];
    // A whole number (a time in microseconds, a serial) is written as one, not in the shorter exponent form
    // that std::to_chars would choose for it: exact either way, but readers take an exponent for a float.
    constexpr double exact_integers = 9007199254740992.0;  // 2^53
    // The bound also keeps the cast to std::int64_t defined, as a double beyond that type's range
    // must not be converted. So 1500000.0 gives 1500000, 0.5 stays 0.5, and negative zero is
    // written as 0.
    const bool whole = std::trunc(value) == value && std::fabs(value) < exact_integers;
    const auto end = whole ? std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value)).ptr
                           : std::to_chars(text, text + sizeof text, value).ptr;
    line.append(text, end);
}

// Not set: null.
void add_number(std::string& line, const char* key, const std::optional<double>& value) {
    // NaN stands for the missing value, which the overload above turns into null, so the key still
    // appears in the line.
    add_number(line, key, value.value_or(std::numeric_limits<double>::quiet_NaN()));
}

// Names, hexadecimal digits and layout names need no escapes.
void add_text(std::string& line, const char* key, const char* text) {
    add_key(line, key);
    line += '"';
    line += text;
    line += '"';
}

// Two digits a byte, high half first: 0x3F gives 3f. No key or comma is written, since the strings
// are array elements and the caller separates them.
void add_hex(std::string& line, std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    line += '"';
    for (const std::uint8_t b : bytes) {
        line += digits[b >> 4];
        line += digits[b & 0x0F];
    }
    line += '"';
}

void write_line(header_dump& dump) {
    dump.line.append("}\n");
    // The stream is buffered, so a full count here does not prove that the bytes reached the file;
    // close_header_dump checks for errors that show later.
    if (std::fwrite(dump.line.data(), 1, dump.line.size(), dump.file) != dump.line.size())
        syserr("headers=%s: write failed", dump.path);
}

void add_record_fields(std::string& line, const trace_record& fields) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&fields);
    // The table's offsets drive the reading, and memcpy copies each value out without alignment or
    // aliasing trouble. Width is tested first, so signedness matters only for two-byte fields:
    // bytes FF FF give -1 when signed and 65535 when not.
    for (const trace_record_field& f : trace_record_fields) {
        std::int64_t value = 0;
        if (f.width == 4) {
            std::int32_t v;
            std::memcpy(&v, bytes + f.offset, 4);
            value = v;
        } else if (f.is_signed) {
            std::int16_t v;
            std::memcpy(&v, bytes + f.offset, 2);
            value = v;
        } else {
            std::uint16_t v;
            std::memcpy(&v, bytes + f.offset, 2);
            value = v;
        }
        add_number(line, f.name, static_cast<double>(value));
    }
}

}  // namespace

header_dump::~header_dump() {
    // Reached with an open file only if close_header_dump did not run, as that sets the pointer to
    // null. The result of fclose is not looked at here.
    if (file) std::fclose(file);
}

void open_header_dump(header_dump& dump, const char* path, const std::vector<run_file>& others) {
    // Only the pointer is kept, for later error messages, so the path's text must outlive the
    // dump.
    dump.path = path;
    const int fd = open_output_file(path, "headers=" + std::string(path), others);
    // On success the stream owns the descriptor and fclose closes it; on failure the descriptor is
    // still ours to close.
    dump.file = fdopen(fd, "w");
    if (!dump.file) {
        close(fd);
        syserr("headers=%s: cannot be opened", path);
    }
}

void dump_shot(header_dump& dump, const shot_record& shot) {
    const segd_record_values& v = shot.values;
    const record_attributes& r = shot.attributes;
    std::string& line = dump.line;
    // Starts the object afresh while the string can keep its storage from the line before; add_key
    // counts on exactly this one character.
    line.assign(1, '{');
    add_text(line, "kind", "shot");
    add_number(line, "shot", shot.number);
    add_number(line, "file_number", v.file_number);
    add_text(line, "layout", layout_name(r.layout));
    add_number(line, "manufacturer_code", r.manufacturer_code);
    add_number(line, "revision_major", shot.segd_revision[0]);
    add_number(line, "revision_minor", shot.segd_revision[1]);
    char format[8];
    // Written as text of four hexadecimal digits, so code 0x8015 reads "8015" and leading zeros
    // survive. Four digits and the null fit the buffer for every 16-bit code.
    std::snprintf(format, sizeof format, "%04x", shot.format_code);
    add_text(line, "format_code", format);
    add_number(line, "year", v.year);
    add_number(line, "day_of_year", v.day_of_year);
    add_number(line, "hour", v.hour);
    add_number(line, "minute", v.minute);
    add_number(line, "second", v.second);
    add_number(line, "sample_interval_us", v.base_scan_interval_us);
    add_number(line, "record_length_ms", shot.record_length_ms);
    add_number(line, "samples", shot.samples);
    const shot_counts& c = shot.counts;
    add_number(line, "scan_types", c.n_str);
    add_number(line, "channel_sets", shot.sets_per_scan_type);
    add_number(line, "extended_header_blocks", c.n_ec);
    add_number(line, "external_header_blocks", c.n_ex);
    add_number(line, "traces", static_cast<double>(shot.traces));
    add_number(line, "seismic_traces", static_cast<double>(shot.seismic_traces));
    add_number(line, "source_line", r.source_line);
    add_number(line, "source_point", r.source_point);
    add_number(line, "source_x", r.source_x);
    add_number(line, "source_y", r.source_y);
    add_number(line, "source_elevation", r.source_elevation);
    write_line(dump);
}

void dump_trace(header_dump& dump, const shot_record& shot, std::uint32_t sequence,
                const trace_record& fields, const trace_attributes& attributes,
                std::span<const segd_trace_header_extension> extensions, bool cut,
                const trace_statistics* statistics) {
    std::string& line = dump.line;
    line.assign(1, '{');
    add_text(line, "kind", "trace");
    add_number(line, "shot", shot.number);
    add_number(line, "sequence", sequence);
    add_record_fields(line, fields);
    add_number(line, "start_time_us", static_cast<double>(attributes.start_time_us));
    // Indexed by attribute id below, whatever order the table of names has.
    const attribute_values values = values_of(attributes, statistics);
    // The attributes of a geometry merge only in a run that merges one.
    const bool merged = attributes.geometry != geometry_source::not_merged;
    for (const attribute_info& info : attribute_infos) {
        // Leaving the loop here is right only while the statistics stand last in attribute_infos;
        // an attribute placed after them would be dropped without a message.
        if (is_statistic(info.id) && !statistics) break;  // the last group: only for a run that takes them
        if (is_geometry(info.id) && !merged) continue;
        add_number(line, info.name, values.of[static_cast<std::size_t>(info.id)]);
    }
    if (merged) add_text(line, "geometry", geometry_source_name(attributes.geometry));
    if (attributes.component) {
        add_text(line, "component_name", component_name(*attributes.component));
    } else {
        // An unset component still gets its key, with null; the empty optional selects the
        // overload that writes it.
        add_number(line, "component_name", std::optional<double>());
    }
    // With qc=1 the statistics count the samples cut ("cut": N); without them the trace is said to be cut.
    if (cut && !statistics) {
        add_key(line, "cut");
        line += "true";
    }
    add_key(line, "extensions");
    line += '[';
    // Extensions keep their order, and a trace without them gets an empty array.
    for (std::size_t k = 0; k < extensions.size(); ++k) {
        if (k > 0) line += ',';
        add_hex(line, extensions[k].bytes);
    }
    line += ']';
    write_line(dump);
}

void close_header_dump(header_dump& dump) {
    if (!dump.file) return;
    // The error flag must be read before fclose, after which the stream is gone. Both results are
    // taken before either is acted on, so the file is closed even after a failed write.
    const bool failed = std::ferror(dump.file) != 0;
    const bool close_failed = std::fclose(dump.file) != 0;
    // Cleared before syserr, so that the destructor does not close the stream again if the exit
    // unwinds.
    dump.file = nullptr;
    if (failed || close_failed) syserr("headers=%s: write failed", dump.path);
}
