// SEG-Y revision 2.0 output: the file headers, the trace headers and the writing of traces.
#include "app/segy.hpp"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/stream.hpp"
#include "par/par.hpp"

// The first trace goes out with the file headers before it, in one reserved room.
static_assert(max_trace_record_bytes + segy_file_header_bytes <= stdout_reserve_limit);
static_assert(segy_file_header_bytes % sizeof(float) == 0);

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

// Stores the low `width` bytes of value, most significant first; negative 16-bit fields keep their two's
// complement bits.
void put_big_endian(std::uint8_t* at, int width, std::uint32_t value) {
    for (int k = width; k-- > 0; value >>= 8) at[k] = static_cast<std::uint8_t>(value);
}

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

void describe_first_shot(segy_textual_header& header, const segy_shot_description& shot,
                         const trace_record& first) {
    set_line(header, 5, "FIRST SHOT (THE SHOT OF THE FIRST TRACE):");
    set_line(header, 6, "  SEG-D REVISION %u.%u   MANUFACTURER CODE %02X   FORMAT CODE %04X",
             shot.segd_revision[0], shot.segd_revision[1], shot.manufacturer_code, shot.format_code);
    set_line(header, 7, "  SAMPLE INTERVAL %d US   SAMPLES PER TRACE %u", first.sample_interval,
             first.num_samples);
    set_line(header, 8, "  FIELD RECORD NUMBER %d", first.field_record_number);
    set_line(header, 9, "  RECORDED %04d DAY %03d %02d:%02d:%02d (YEAR, DAY OF YEAR, HOUR:MINUTE:SECOND)",
             first.year_recorded, first.day_of_year, first.hour_of_day, first.minute_of_hour,
             first.second_of_minute);
}

// The trace header fields of SEG-Y's own beside the trace record's: all 4 bytes wide.
enum class segy_value { sequence_number, field_record_number, field_trace_number };
struct segy_own_field {
    int first_byte;
    segy_value value;
    const char* description;
};
constexpr int segy_own_field_width = 4;
constexpr segy_own_field segy_own_fields[] = {
    {1, segy_value::sequence_number, "TRACE SEQUENCE NUMBER IN LINE"},
    {5, segy_value::sequence_number, "TRACE SEQUENCE NUMBER IN FILE"},
    {21, segy_value::field_record_number, "ENSEMBLE: FIELD RECORD NUMBER"},
    {25, segy_value::field_trace_number, "ITS TRACE: FIELD TRACE NUMBER"},
};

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
// characters, an entry too long for a column on a line of its own.
void list_trace_header_fields(segy_textual_header& header, int heading) {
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
}

// The two file headers at `room`.
void put_file_headers(segy_file& file, const segy_shot_description* shot, const trace_record* first_trace,
                      unsigned char* room) {
    const segy_textual_header text = make_segy_textual_header(file.run, shot, first_trace);
    const segy_binary_header binary = make_segy_binary_header(first_trace);
    std::memcpy(room, text.data(), text.size());
    std::memcpy(room + text.size(), binary.data(), binary.size());
    file.sample_interval = first_trace ? first_trace->sample_interval : 0;
    file.headers_written = true;
}

}  // namespace

std::uint8_t to_ebcdic(char ascii) {
    const auto code = static_cast<unsigned char>(ascii);
    return code >= 0x20 && code <= 0x7E ? ebcdic_of_printable[code - 0x20] : ebcdic_of_printable['?' - 0x20];
}

segy_textual_header make_segy_textual_header(const segy_run_description& run,
                                             const segy_shot_description* shot,
                                             const trace_record* first_trace) {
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
    if (shot && first_trace) {
        describe_first_shot(header, *shot, *first_trace);
    } else {
        set_line(header, 5, "NO TRACE WRITTEN: NO SHOT TO DESCRIBE");
    }
    // Three lines, so that any values fit.
    set_line(header, 11, "PARAMETERS THAT CHANGE THE DATA:");
    set_line(header, 12, "  GAIN=%d AUX=%d NS=%d", run.gain, run.aux, run.ns);
    set_line(header, 13, "  PTMIN=%d PTMAX=%d", run.ptmin, run.ptmax);
    set_line(header, 15, "SAMPLES: 4-BYTE IEEE FLOATING POINT, BIG-ENDIAN (FORMAT CODE 5)");
    set_line(header, 16, "TRACES KEEP THE LENGTHS OF THEIR SEG-D TRACES (TRACE HEADER BYTES 115-116)");
    list_trace_header_fields(header, 17);
    set_line(header, 39, "SEG-Y_REV2.0");
    set_line(header, 40, "END TEXTUAL HEADER");
    return header;
}

segy_binary_header make_segy_binary_header(const trace_record* first_trace) {
    segy_binary_header header{};
    // Byte numbers count from the start of the file, as the SEG-Y standard numbers them.
    const auto put = [&header](int first_byte, int width, std::uint32_t value) {
        put_big_endian(header.data() + first_byte - 3201, width, value);
    };
    if (first_trace) {
        const auto interval = static_cast<std::uint16_t>(first_trace->sample_interval);
        put(3217, 2, interval);  // sample interval, microseconds
        put(3219, 2, interval);  // of the field recording, which the conversion keeps
        put(3221, 2, first_trace->num_samples);
    }
    put(3225, 2, segy_format_ieee_float);
    put(3227, 2, 1);  // ensemble fold
    put(3229, 2, 1);  // trace sorting: as recorded
    put(3297, 4, byte_order_word);
    put(3501, 2, segy_revision_2_0);
    // Bytes 3503-3504 stay 0: a single pass cannot know that every trace has the same length. Bytes
    // 3505-3506 stay 0: no extended textual header follows.
    return header;
}

segy_trace_header make_segy_trace_header(const trace_record& record, std::uint32_t sequence_number) {
    segy_trace_header header{};
    for (const segy_own_field& field : segy_own_fields) {
        const std::uint32_t value = field.value == segy_value::sequence_number ? sequence_number
                                    : field.value == segy_value::field_record_number
                                        ? static_cast<std::uint32_t>(record.field_record_number)
                                        : static_cast<std::uint32_t>(record.field_trace_number);
        put_big_endian(header.data() + field.first_byte - 1, segy_own_field_width, value);
    }
    // The record's fields keep their byte positions, their bytes in big-endian order.
    const auto* native = reinterpret_cast<const std::uint8_t*>(&record);
    for (const trace_record_field& field : trace_record_fields) {
        std::uint8_t* at = header.data() + field.first_byte - 1;
        std::memcpy(at, native + field.offset, field.width);
        if constexpr (std::endian::native == std::endian::little) std::reverse(at, at + field.width);
    }
    return header;
}

void samples_to_big_endian(float* samples, int count) {
    if constexpr (std::endian::native != std::endian::big) {
        for (int k = 0; k < count; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, samples + k, sizeof bits);
            bits = __builtin_bswap32(bits);
            std::memcpy(samples + k, &bits, sizeof bits);
        }
    }
}

std::size_t segy_trace_room(const segy_file& file) {
    return max_trace_record_bytes + (file.headers_written ? 0 : segy_file_header_bytes);
}

std::size_t lay_out_segy_trace(segy_file& file, const segy_shot_description& shot, int shot_number,
                               const trace_record& header, unsigned char* room) {
    std::size_t at = 0;
    if (!file.headers_written) {
        // The samples move behind the file headers; a multiple of four bytes keeps them aligned.
        std::memmove(room + segy_file_header_bytes + trace_header_bytes, room + trace_header_bytes,
                     sizeof(float) * header.num_samples);
        put_file_headers(file, &shot, &header, room);
        at = segy_file_header_bytes;
    } else if (header.sample_interval != file.sample_interval && shot_number != file.shot_warned) {
        warn("shot %d (field record %d): sample interval %d us, not the %d us of the SEG-Y binary header",
             shot_number, header.field_record_number, header.sample_interval, file.sample_interval);
        file.shot_warned = shot_number;
    }
    const segy_trace_header trace_header = make_segy_trace_header(header, ++file.traces_written);
    std::memcpy(room + at, trace_header.data(), trace_header.size());
    return at + trace_header_bytes + sizeof(float) * header.num_samples;
}

void finish_segy_file(segy_file& file) {
    if (file.headers_written) return;
    unsigned char* room = sfreserve_stdout(segy_file_header_bytes);
    put_file_headers(file, nullptr, nullptr, room);
    sfcommit_stdout(segy_file_header_bytes);
}
