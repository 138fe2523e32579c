// The SEG-Y file headers: the EBCDIC textual header that describes the run and its first record, and the
// binary header.
#include "app/segy_file_headers.hpp"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/segy_trace_headers.hpp"
#include "segd/utc_time.hpp"

namespace {

constexpr std::size_t line_chars = 80;
constexpr int text_lines = 40;
constexpr std::uint16_t segy_format_ieee_float = 5;
constexpr std::uint16_t segy_revision_2_0 = 0x0200;  // major revision in the first byte, minor in the second
// Written as it stands, so that a reader can tell the byte order of the file from its bytes.
constexpr std::uint32_t byte_order_word = 0x01020304;

// Code page 037 from ' ' (0x20) to '~' (0x7E), sixteen characters a row; 0x6F ('?') where the code pages
// disagree.
// clang-format off
constexpr std::uint8_t ebcdic_of_printable[95] = {
    0x40, 0x6F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6F, 0xE0, 0x6F, 0x6F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6F, 0xD0, 0xA1,
};
// clang-format on

// Line `line` (1-40) of the textual header: "C" and the line number in two columns, a blank, the text,
// blanks up to 80 characters; text beyond them is cut.
__attribute__((format(printf, 3, 4))) void set_line(segy_textual_header& header, int line, const char* format,
                                                    ...) {
    char text[line_chars + 1];
    const int prefix = std::snprintf(text, sizeof text, "C%2d ", line);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + prefix, sizeof text - prefix, format, arguments);
    va_end(arguments);
    const std::size_t length = std::strlen(text);
    std::uint8_t* out = header.data() + line_chars * (line - 1);
    for (std::size_t k = 0; k < line_chars; ++k) out[k] = to_ebcdic(k < length ? text[k] : ' ');
}

// The input as the textual header names it: a name too long for its line keeps its end, where the file
// name is.
std::string input_name(const char* input, std::size_t room) {
    if (std::strcmp(input, "-") == 0) return "STANDARD INPUT";
    const std::string name = input;
    if (name.size() <= room) return name;
    return "..." + name.substr(name.size() - (room - 3));
}

// A time as the trace headers hold it: year, day of the year, time of day (with microseconds).
std::string time_text(std::int64_t unix_us) {
    const calendar_time t = calendar_of(unix_us);
    char text[40];
    std::snprintf(text, sizeof text, "%04d DAY %03d %02d:%02d:%02d.%06d", t.year, t.day_of_year, t.hour,
                  t.minute, t.second, t.microsecond);
    return text;
}

std::string range_text(const std::optional<double>& low, const std::optional<double>& high) {
    if (!low) return "NOT SET";
    char text[48];
    if (*low == *high) {
        std::snprintf(text, sizeof text, "%.10g", *low);
    } else {
        std::snprintf(text, sizeof text, "%.10g TO %.10g", *low, *high);
    }
    return text;
}

void describe_first_shot(segy_textual_header& header, const segy_first_record& record) {
    const segy_shot_description& shot = record.shot;
    const trace_record& first = record.first_trace;
    const trace_attributes& a = record.first_attributes;
    set_line(header, 4, "FIRST SHOT (THE SHOT OF THE FIRST TRACE):");
    set_line(header, 5, "  SEG-D REVISION %u.%u   MANUFACTURER CODE %02X   FORMAT CODE %04X",
             shot.segd_revision[0], shot.segd_revision[1], shot.manufacturer_code, shot.format_code);
    set_line(header, 6, "  SAMPLE INTERVAL %d US   SAMPLES PER TRACE %u", first.sample_interval,
             first.num_samples);
    set_line(header, 7, "  FIELD RECORD NUMBER %d   RECORD LENGTH %d MS", first.field_record_number,
             shot.record_length_ms);
    set_line(header, 8, "  RECORDED %04d DAY %03d %02d:%02d:%02d (YEAR, DAY OF YEAR, HOUR:MINUTE:SECOND)",
             first.year_recorded, first.day_of_year, first.hour_of_day, first.minute_of_hour,
             first.second_of_minute);
    const char* units = !a.receiver_x && !a.source_x                   ? "NONE"
                        : a.coordinates == coordinate_kind::geographic ? "ARC-SECONDS"
                                                                       : "METRES";
    const std::string serial = a.unit_serial ? "   UNIT SERIAL " + std::to_string(*a.unit_serial) : "";
    set_line(header, 9, "  RECORDER %s%s   COORDINATES %s", profile_of(shot.layout).maker, serial.c_str(),
             units);
    set_line(header, 10, "  CHANNEL SETS %d   TRACES: SEISMIC %lld AUXILIARY %lld", shot.channel_sets,
             static_cast<long long>(shot.seismic_traces), static_cast<long long>(shot.auxiliary_traces));
    set_line(header, 11,
             "  ITS %s%lld TRACES WRITTEN, THEIR FIRST SAMPLES IN %s:", record.whole ? "" : "FIRST ",
             static_cast<long long>(record.traces),
             a.time_from == time_source::clock ? "UTC" : "AN UNSTATED TIME BASIS");
    set_line(header, 12, "  STARTS %s TO %s", time_text(record.earliest_us).c_str(),
             time_text(record.latest_us).c_str());
    set_line(header, 13, "  RECEIVER LINES %s", range_text(record.lowest_line, record.highest_line).c_str());
    set_line(header, 14, "  RECEIVER POINTS %s",
             range_text(record.lowest_point, record.highest_point).c_str());
}

// Entries separated by commas as a flowing list from line `line` up to the line before `end`; a list too
// long for them ends in "...". The line after the list.
int flow_entries(segy_textual_header& header, const std::vector<std::string>& entries, int line, int end) {
    constexpr std::size_t room = line_chars - 4 - 2 - 1;
    std::string text;
    for (std::size_t k = 0; k < entries.size() && line < end; ++k) {
        const std::string piece = entries[k] + (k + 1 < entries.size() ? "," : "");
        if (text.size() + 1 + piece.size() > room) {
            if (line + 1 == end) {
                text += " ...";
                break;
            }
            set_line(header, line++, "  %s", text.c_str());
            text.clear();
        }
        text += (text.empty() ? "" : " ") + piece;
    }
    if (line < end && !text.empty()) set_line(header, line++, "  %s", text.c_str());
    return line;
}

// The SPS files of the merge from line `line`, on at most three lines; the line after them.
int describe_geometry(segy_textual_header& header, const sps_tables& tables, int line) {
    const bool feet = tables.metres_per_unit != 1;
    if (feet) {
        set_line(header, line++, "GEOMETRY MERGED FROM SPS, LENGTHS IN FEET OF %.10g M (3255-3256 = 2):",
                 tables.metres_per_unit);
    } else {
        set_line(header, line++, "GEOMETRY MERGED FROM SPS, LENGTHS IN METRES:");
    }
    std::vector<std::string> entries;
    for (const sps_file_info& f : tables.files) {
        constexpr std::size_t name_room = line_chars - 4 - 2 - 1 - 12;
        entries.push_back(input_name(f.path.c_str(), name_room) + " (SPS " + sps_revision_name(f.revision) +
                          ")");
    }
    return flow_entries(header, entries, line, line + 2);
}

// One entry of the textual header's list of trace header fields: the bytes and what they hold.
struct listed_field {
    int first_byte;
    int last_byte;
    const char* description;
};

// Every field of a SEG-Y trace header, SEG-Y's own and the record's, in byte order; a record field
// described with the one before it widens that one's entry.
std::vector<listed_field> trace_header_fields() {
    std::vector<listed_field> fields;
    for (const segy_own_field& field : segy_own_fields) {
        fields.push_back({field.first_byte, field.first_byte + segy_own_field_width - 1, field.description});
    }
    for (const trace_record_field& field : trace_record_fields) {
        const int last_byte = field.first_byte + field.width - 1;
        if (field.description) {
            fields.push_back({field.first_byte, last_byte, field.description});
        } else {
            fields.back().last_byte = last_byte;
        }
    }
    std::stable_sort(fields.begin(), fields.end(), [](const listed_field& a, const listed_field& b) {
        return a.first_byte < b.first_byte;
    });
    return fields;
}

// The list of trace header fields from line `heading` on: two entries a line in columns of 38
// characters, an entry too long for a column on a line of its own. Returns the last line written.
int list_trace_header_fields(segy_textual_header& header, int heading) {
    constexpr std::size_t column = 38;
    constexpr std::size_t room = line_chars - 4 - 2 - column;  // after "C NN ", the indent and one column
    set_line(header, heading, "TRACE HEADER BYTES SET, ALL OTHERS ZERO:");
    int line = heading;
    std::string left;
    for (const listed_field& field : trace_header_fields()) {
        const std::string entry = std::to_string(field.first_byte) + "-" + std::to_string(field.last_byte) +
                                  " " + field.description;
        if (entry.size() > room) {
            if (!left.empty()) set_line(header, ++line, "  %s", left.c_str());
            set_line(header, ++line, "  %s", entry.c_str());
            left.clear();
        } else if (left.empty()) {
            left = entry;
        } else {
            set_line(header, ++line, "  %-*s%s", static_cast<int>(column), left.c_str(), entry.c_str());
            left.clear();
        }
    }
    if (!left.empty()) set_line(header, ++line, "  %s", left.c_str());
    return line;
}

// The map's fields from line `heading` on, as a flowing list up to the line before `end`; a list too long
// for them ends in "...".
void list_mapped_fields(segy_textual_header& header, const attribute_map& map, int heading, int end) {
    set_line(header, heading, "BY THE ATTRIBUTE MAP (29-30 AND 157-166 ONLY WHERE THE TRACE SETS THEM):");
    std::vector<std::string> entries;
    for (const mapped_field& f : map.fields) {
        if (f.over_record_field && f.attribute != attribute_id::component &&
            f.attribute != attribute_id::start_year)
            continue;
        const int last = f.first_byte + field_width(f.type) - 1 +
                         (f.attribute == attribute_id::start_year ? 8 : 0);  // the whole start time
        std::string name =
            f.attribute == attribute_id::start_year ? "start_time" : attribute(f.attribute).name;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        entries.push_back(std::to_string(f.first_byte) + "-" + std::to_string(last) + " " + name);
    }
    flow_entries(header, entries, heading + 1, end);
}

}  // namespace

std::uint8_t to_ebcdic(char ascii) {
    const auto code = static_cast<unsigned char>(ascii);
    return code >= 0x20 && code <= 0x7E ? ebcdic_of_printable[code - 0x20] : ebcdic_of_printable['?' - 0x20];
}

segy_textual_header make_segy_textual_header(const segy_run_description& run, const attribute_map& map,
                                             bool extension_1, const segy_first_record* first) {
    segy_textual_header header;
    for (int line = 1; line <= text_lines; ++line) set_line(header, line, "%s", "");
    set_line(header, 1, "SEG-Y REVISION 2.0 FILE CONVERTED FROM SEG-D FIELD RECORDS BY VARNOCK");
    // The name leaves the last column blank, as every line does.
    constexpr const char* input_label = "INPUT: ";
    set_line(header, 2, "%s%s", input_label,
             input_name(run.input, line_chars - 5 - std::strlen(input_label)).c_str());
    set_line(
        header, 3, "INPUT MODE: %s",
        run.block_mode ? "BLOCK (ONE TAPE BLOCK PER READ)" : "STREAM (DISK FILE, PIPE OR FIXED-BLOCK DRIVE)");
    if (first) {
        describe_first_shot(header, *first);
    } else {
        set_line(header, 4, "NO TRACE WRITTEN: NO SHOT TO DESCRIBE");
    }
    // Three lines, so that any values fit.
    set_line(header, 15, "PARAMETERS THAT CHANGE THE DATA:");
    set_line(header, 16, "  GAIN=%d AUX=%d NS=%d", run.gain, run.aux, run.ns);
    set_line(header, 17, "  PTMIN=%d PTMAX=%d", run.ptmin, run.ptmax);
    // The map's name keeps its end, as the input's does.
    constexpr const char* map_label = "ATTRIBUTE MAP: ";
    set_line(header, 18, "%s%s", map_label,
             input_name(map.name.c_str(), line_chars - 5 - std::strlen(map_label)).c_str());
    set_line(header, 19, "SAMPLES: IEEE FLOAT, BIG-ENDIAN (FORMAT CODE 5); TRACE LENGTHS AS IN SEG-D");
    set_line(header, 20, "ENSEMBLE: FIELD RECORD NUMBER, OR THE LAST ENSEMBLE + 1 IF NOT GREATER");
    set_line(header, 21, "TRACE HEADER EXTENSION 1: %s",
             extension_1 ? "AFTER EVERY TRACE HEADER (3507-3510 = 1)" : "NONE");
    set_line(header, 22, "TRACES THE INPUT CUT SHORT: 29-30 = 2 (DEAD), MISSING BYTES READ AS FF");
    const int last =
        list_trace_header_fields(header, run.geometry ? describe_geometry(header, *run.geometry, 23) : 23);
    list_mapped_fields(header, map, last + 1, 39);
    set_line(header, 39, "SEG-Y_REV2.0");
    set_line(header, 40, "END TEXTUAL HEADER");
    return header;
}

segy_binary_header make_segy_binary_header(const segy_run_description& run, const segy_first_record* first,
                                           bool aux, bool extension_1) {
    segy_binary_header header{};
    // Byte numbers count from the start of the file, as the SEG-Y standard numbers them.
    const auto put = [&header](int first_byte, int width, std::uint32_t value) {
        put_big_endian(header.data() + first_byte - 3201, width, value);
    };
    if (first) {
        const trace_record& trace = first->first_trace;
        const auto interval = static_cast<std::uint16_t>(trace.sample_interval);
        const auto clamp_16 = [](std::int64_t n) {
            return static_cast<std::uint32_t>(std::min<std::int64_t>(n, 32767));
        };
        put(3213, 2, clamp_16(first->shot.seismic_traces));  // traces per ensemble
        if (aux) put(3215, 2, clamp_16(first->shot.auxiliary_traces));
        put(3217, 2, interval);  // sample interval, microseconds
        put(3219, 2, interval);  // of the field recording, which the conversion keeps
        put(3221, 2, trace.num_samples);
        const trace_attributes& a = first->first_attributes;
        // Measurement system: metres in every layout, feet for a survey in feet.
        const bool feet = run.geometry && run.geometry->metres_per_unit != 1;
        if (a.receiver_x || a.source_x) put(3255, 2, feet ? 2 : 1);
        if (a.time_from == time_source::clock) put(3511, 2, 4);  // time basis: UTC
    }
    put(3225, 2, segy_format_ieee_float);
    put(3227, 2, 1);  // ensemble fold
    put(3229, 2, 1);  // trace sorting: as recorded
    put(3297, 4, byte_order_word);
    put(3501, 2, segy_revision_2_0);
    // Bytes 3503-3504 stay 0: a single pass cannot know that every trace has the same length. Bytes
    // 3505-3506 stay 0: no extended textual header follows.
    if (extension_1) put(3507, 4, 1);  // additional trace headers
    return header;
}
