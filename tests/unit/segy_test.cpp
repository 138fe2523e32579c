// Tests of the SEG-Y headers at the edges that a read-back of whole files does not reach: 16-bit fields
// beyond the signed range, negative fields, the EBCDIC of odd characters, lines that must not be cut.
#include "app/segy.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

namespace {

TEST(segy_trace_header, holds_the_record_fields_big_endian_at_their_byte_positions) {
    const auto record = std::make_unique<trace_record>();
    record->field_record_number = 16777215;  // the largest expanded file number
    record->field_trace_number = 9999;
    record->trace_id_code = 3;
    record->delay_time = -25536;  // 2 x a start time of 20000 x 2 ms, kept to 16 bits
    record->num_samples = 65535;
    record->sample_interval = 250;
    record->year_recorded = 2029;
    record->day_of_year = 366;
    record->hour_of_day = 23;
    record->minute_of_hour = 59;
    record->second_of_minute = 58;

    segy_trace_header expected{};
    const auto put = [&expected](int first_byte, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + first_byte - 1);
    };
    put(1, {0x00, 0x01, 0x11, 0x70});  // sequence number 70000 in the line
    put(5, {0x00, 0x01, 0x11, 0x70});  // and in the file
    put(9, {0x00, 0xFF, 0xFF, 0xFF});
    put(13, {0x00, 0x00, 0x27, 0x0F});
    put(21, {0x00, 0xFF, 0xFF, 0xFF});
    put(25, {0x00, 0x00, 0x27, 0x0F});
    put(29, {0x00, 0x03});
    put(109, {0x9C, 0x40});
    put(115, {0xFF, 0xFF});
    put(117, {0x00, 0xFA});
    put(157, {0x07, 0xED, 0x01, 0x6E, 0x00, 0x17, 0x00, 0x3B, 0x00, 0x3A});
    EXPECT_EQ(make_segy_trace_header(*record, {70000, 16777215, 9999}), expected);
}

struct ebcdic_case {
    char ascii;
    std::uint8_t ebcdic;
};

TEST(segy_textual_header, is_ebcdic_with_a_question_mark_for_what_code_pages_do_not_share) {
    const ebcdic_case cases[] = {
        {' ', 0x40}, {'C', 0xC3},  {'Z', 0xE9},  {'a', 0x81},    {'z', 0xA9},    {'0', 0xF0},    {'9', 0xF9},
        {'-', 0x60}, {'.', 0x4B},  {'/', 0x61},  {':', 0x7A},    {'_', 0x6D},    {'\\', 0xE0},   {'{', 0xC0},
        {'}', 0xD0}, {'~', 0xA1},  {'?', 0x6F},  {'!', 0x6F},    {'[', 0x6F},    {']', 0x6F},    {'^', 0x6F},
        {'|', 0x6F}, {'\t', 0x6F}, {'\0', 0x6F}, {'\x7F', 0x6F}, {'\xC3', 0x6F}, {'\xA9', 0x6F},
    };
    for (const ebcdic_case& c : cases) {
        EXPECT_EQ(to_ebcdic(c.ascii), c.ebcdic) << "character " << int(static_cast<unsigned char>(c.ascii));
    }
}

TEST(segy_textual_header, leaves_the_last_column_of_every_line_blank_so_that_nothing_is_cut) {
    const auto first = std::make_unique<segy_first_record>();
    first->first_trace.field_record_number = 16777215;
    first->first_trace.num_samples = 65535;
    first->first_trace.sample_interval = -1;
    first->first_trace.year_recorded = 2165;
    first->first_trace.day_of_year = 1665;
    // The largest counts the headers can give: 165 scan types of 65535 sets of 9999 traces.
    constexpr std::int64_t most_traces = std::int64_t{165} * 65535 * 9999;
    first->shot = {{255, 255}, 0xFF,        0xFFFF,      recorder_layout::sercel_428,
                   65535,      most_traces, most_traces, 16777215};
    first->first_attributes.unit_serial = UINT32_MAX;
    first->first_attributes.receiver_x = 1;
    first->traces = most_traces;
    first->whole = false;
    first->earliest_us = -62135596800000000;                       // the year 1
    first->latest_us = 253402300799999999;                         // the end of the year 9999
    first->lowest_line = first->lowest_point = -8388608.99998474;  // 24.16 fixed point
    first->highest_line = first->highest_point = 8388607.99998474;
    const std::string long_input(300, '/');
    const segy_run_description run{long_input.c_str(), false, 1, 1, INT_MIN, INT_MIN, INT_MIN};
    attribute_map map = default_attribute_map();
    map.name = long_input;
    for (const segy_textual_header& header : {make_segy_textual_header(run, map, true, first.get()),
                                              make_segy_textual_header(run, map, false, nullptr)}) {
        for (std::size_t line = 0; line < 40; ++line) {
            EXPECT_EQ(header[80 * line + 79], 0x40) << "line " << line + 1;
        }
    }
}

}  // namespace
