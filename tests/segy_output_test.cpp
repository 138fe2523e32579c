// End to end with segy=1: the SEG-Y file on standard output read back by segyio against the trace records
// of the same input, in both input modes; traces of several lengths in one file, runs without traces, and
// the input's name in the textual header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/segy_file_headers.hpp"
#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

constexpr std::size_t file_headers = 3600;

words joined(words first, const words& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The trace record fields: offset (SEG-Y byte number - 1) and width.
struct record_field {
    std::size_t offset;
    int width;
};
constexpr record_field record_fields[] = {{8, 4},   {12, 4},  {28, 2},  {108, 2}, {114, 2}, {116, 2},
                                          {156, 2}, {158, 2}, {160, 2}, {162, 2}, {164, 2}};

void put_native(bytes& d, std::size_t at, int width, std::uint32_t value) {
    if (width == 4) {
        std::memcpy(&d[at], &value, 4);
    } else {
        const auto half = static_cast<std::uint16_t>(value);
        std::memcpy(&d[at], &half, 2);
    }
}

// The traces of a SEG-Y file turned back into trace records, each by the sample count of its own header:
// the record fields to native order, the samples to native floats. Every trace must carry its sequence
// number in bytes 1-4 and 5-8, its record and trace numbers again in 21-24 and 25-28.
bytes records_of_segy(const bytes& segy) {
    bytes records;
    std::uint32_t sequence = 0;
    for (std::size_t at = file_headers; at < segy.size();) {
        ++sequence;
        EXPECT_EQ(big_endian(segy, at, 4), sequence);
        EXPECT_EQ(big_endian(segy, at + 4, 4), sequence);
        EXPECT_EQ(big_endian(segy, at + 20, 4), big_endian(segy, at + 8, 4));
        EXPECT_EQ(big_endian(segy, at + 24, 4), big_endian(segy, at + 12, 4));
        const std::size_t samples = big_endian(segy, at + 114, 2);
        bytes record(trace_record_header_size + 4 * samples);
        for (const record_field& f : record_fields)
            put_native(record, f.offset, f.width, big_endian(segy, at + f.offset, f.width));
        for (std::size_t k = 0; k < samples; ++k)
            put_native(record, trace_record_header_size + 4 * k, 4,
                       big_endian(segy, at + trace_record_header_size + 4 * k, 4));
        records.insert(records.end(), record.begin(), record.end());
        at += record.size();
    }
    return records;
}

// A run on the input, the same run with segy=1, and with attributes=1: the records that the SEG-Y traces
// must hold.
struct paired_runs {
    run_result records, segy, attributed;
};

paired_runs run_both(input_kind kind, const words& parameters, const std::vector<shot>& shots) {
    const words mode = kind == input_kind::stream ? words{"tape=-", "use_stdio=1"} : words{"tape=-"};
    const auto run = [&](const words& all) {
        return kind == input_kind::stream ? run_varnock(all, stream_of(shots))
                                          : run_varnock_on_tape(all, tape_of(shots));
    };
    const words plain = joined(mode, parameters);
    return {run(plain), run(joined(plain, {"segy=1"})), run(joined(plain, {"attributes=1"}))};
}

// Two shots with an auxiliary channel set and two seismic ones, the first seismic one descaled by 8.
std::vector<shot> descaled_shots(std::uint16_t format_code) {
    std::vector<shot> shots;
    for (std::uint32_t file = 1; file <= 2; ++file) {
        shot s = simple_shot({.format_code = format_code,
                              .channel_sets = 2,
                              .traces_per_set = 3,
                              .samples = 77,
                              .aux_traces = 1,
                              .extensions = 1,
                              .trailers = 1,
                              .file_number = 1000 + file,
                              .seed = 10 + file});
        s.scan_types[0].channel_sets[1].descale_multiplier = {0x00, 0x0C};
        shots.push_back(s);
    }
    return shots;
}

struct conversion_case {
    const char* label;
    std::uint16_t format_code;
    input_kind kind;
    words parameters;
    std::vector<std::string> texts;  // besides the format code
};

void PrintTo(const conversion_case& c, std::ostream* out) {
    *out << c.label;
}

class segy_conversion : public testing::TestWithParam<conversion_case> {};

TEST_P(segy_conversion, reads_back_through_segyio_as_the_records_of_the_same_run) {
    const conversion_case& c = GetParam();
    const paired_runs runs = run_both(c.kind, c.parameters, descaled_shots(c.format_code));
    EXPECT_EQ(runs.records.status, 0) << runs.records.err;
    EXPECT_EQ(runs.segy.status, 0) << runs.segy.err;
    EXPECT_EQ(runs.segy.err, runs.records.err);
    ASSERT_FALSE(runs.records.out.empty());
    char format_text[32];
    std::snprintf(format_text, sizeof format_text, "FORMAT CODE %04X", c.format_code);
    EXPECT_TRUE(reads_back_as(runs.segy.out, runs.attributed.out, joined(c.texts, {format_text})));
}

const conversion_case conversion_cases[] = {
    {"stream_8058_aux",
     0x8058,
     input_kind::stream,
     {"aux=1"},
     {"INPUT: STANDARD INPUT", "INPUT MODE: STREAM", "FIELD RECORD NUMBER 1001", "GAIN=0 AUX=1 NS=0",
      "PTMIN=1 PTMAX=2147483647"}},
    {"tape_8058_aux", 0x8058, input_kind::tape, {"aux=1"}, {"INPUT MODE: BLOCK", "SEG-D REVISION 1.0"}},
    // Gain scales native samples: the swap to big-endian follows it.
    {"stream_8015_gain", 0x8015, input_kind::stream, {"gain=1"}, {"GAIN=1 AUX=0"}},
    {"tape_8024_gain_aux", 0x8024, input_kind::tape, {"gain=1", "aux=1"}, {"GAIN=1 AUX=1"}},
    // The file headers come from the first trace written, that of shot 2.
    {"stream_8036_from_shot_2",
     0x8036,
     input_kind::stream,
     {"ptmin=2"},
     {"FIELD RECORD NUMBER 1002", "PTMIN=2 "}},
    {"tape_8048_verbose", 0x8048, input_kind::tape, {"verbose=1", "vblock=2"}, {}},
};

INSTANTIATE_TEST_SUITE_P(runs, segy_conversion, testing::ValuesIn(conversion_cases),
                         [](const testing::TestParamInfo<conversion_case>& info) {
                             return info.param.label;
                         });

TEST(segy_output, the_example_reads_back_and_a_file_gets_the_bytes_of_a_pipe) {
    const std::string example = VARNOCK_SOURCE_DIR "/examples/sample.segd";
    const words conversion{"tape=" + example, "use_stdio=1", "aux=1"};
    const run_result records = run_varnock(joined(conversion, {"attributes=1"}));
    const run_result piped = run_varnock(joined(conversion, {"segy=1"}));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(
        reads_back_as(piped.out, records.out,
                      {"examples/sample.segd", "SEG-D REVISION 0.0   MANUFACTURER CODE 00   FORMAT CODE 8058",
                       "SAMPLE INTERVAL 2000 US   SAMPLES PER TRACE 501", "FIELD RECORD NUMBER 1",
                       "RECORDED 2024 DAY 123 12:34:56"}));

    const std::string path = scratch_file("sample.sgy", {});
    const int file = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const run_result to_file = run_varnock_on(joined(conversion, {"segy=1"}), STDIN_FILENO, file);
    close(file);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_TRUE(read_file(path) == piped.out);
}

TEST(segy_output, without_segy_or_with_segy_0_the_records_are_unchanged) {
    const std::vector<shot> shots = descaled_shots(0x8058);
    const run_result zero = run_varnock({"tape=-", "use_stdio=1", "segy=0"}, stream_of(shots));
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_TRUE(same_records(zero.out, expected_output(shots)));
}

TEST(segy_output, traces_keep_their_own_lengths_and_each_shot_of_another_interval_is_named_once) {
    // Sample intervals of 2, 1, 2 and 1 ms (base scan intervals in sixteenths of a millisecond).
    const std::uint8_t intervals[] = {32, 16, 32, 16};
    const unsigned counts[] = {100, 60, 80, 61};
    std::vector<shot> shots;
    for (std::uint32_t k = 0; k < 4; ++k) {
        shots.push_back(simple_shot({.traces_per_set = 3,
                                     .samples = counts[k],
                                     .base_scan_interval = intervals[k],
                                     .file_number = 11 + k,
                                     .seed = k}));
    }
    const std::string different = "sample interval 1000 us, not the 2000 us of the SEG-Y binary header";
    for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
        SCOPED_TRACE(kind == input_kind::stream ? "stream" : "tape");
        const paired_runs runs = run_both(kind, {}, shots);
        EXPECT_EQ(runs.segy.status, 0);
        // The messages of the records run, and one more for each of shots 2 and 4.
        std::string others = runs.segy.err;
        for (const char* shot : {"shot 2 (field record 12): ", "shot 4 (field record 14): "}) {
            const std::size_t at = others.find(message(shot + different));
            ASSERT_NE(at, std::string::npos) << shot << "in\n" << runs.segy.err;
            others.erase(at, message(shot + different).size());
        }
        EXPECT_EQ(others, runs.records.err);
        ASSERT_GE(runs.segy.out.size(), file_headers);
        EXPECT_EQ(big_endian(runs.segy.out, 3216, 2), 2000u);  // bytes 3217-3218: the first trace's
        EXPECT_EQ(big_endian(runs.segy.out, 3220, 2), 100u);   // bytes 3221-3222
        EXPECT_EQ(big_endian(runs.segy.out, 3502, 2), 0u);     // bytes 3503-3504: lengths may differ
        EXPECT_TRUE(same_records(records_of_segy(runs.segy.out), runs.records.out));
    }
}

TEST(segy_output, a_run_without_traces_writes_the_file_headers_alone) {
    const std::vector<shot> shots = descaled_shots(0x8058);
    const shot only_aux = simple_shot({.channel_sets = 0, .aux_traces = 2});
    const run_result runs[] = {
        run_varnock({"tape=-", "use_stdio=1", "segy=1"}, shot_stream(simple_shot({.channel_sets = 0}))),
        run_varnock({"tape=-", "use_stdio=1", "segy=1", "ptmax=0"}, stream_of(shots)),
        run_varnock({"tape=-", "use_stdio=1", "segy=1", "ptmin=3"}, stream_of(shots)),
        run_varnock_on_tape({"tape=-", "segy=1"}, shot_tape(only_aux)),
        run_varnock_on_tape({"tape=-", "segy=1"}, {{}, {}}),
    };
    for (const run_result& run : runs) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.size(), file_headers);
        EXPECT_TRUE(reads_back_as(run.out, {}, {"NO TRACE WRITTEN"}));
    }
}

TEST(segy_output, the_textual_header_names_the_input_by_its_end_and_only_in_portable_characters) {
    // Longer than a line can hold, with characters that EBCDIC code pages disagree on and a control one.
    const std::string path =
        scratch_file(std::string(90, 'n') + "[line 7]\t!.segd", stream_of(descaled_shots(0x8058)));
    const words conversion{"tape=" + path, "use_stdio=1"};
    const run_result records = run_varnock(joined(conversion, {"attributes=1"}));
    const run_result segy = run_varnock(joined(conversion, {"segy=1"}));
    EXPECT_EQ(segy.status, 0) << segy.err;
    EXPECT_TRUE(
        reads_back_as(segy.out, records.out, {"INPUT: ..." + std::string(50, 'n') + "?line 7???.segd "}));
}

}  // namespace

namespace {

// A trace that the input cuts short is dead in SEG-Y (trace identification code 2), which the textual
// header says, and "cut" in the header dump; its trace record stays as it is, and the traces before it are
// untouched.
TEST(segy_output, a_trace_the_input_cut_short_is_dead_and_told_so) {
    const shot s = simple_shot({.format_code = 0x8036, .traces_per_set = 3, .samples = 100});
    bytes input = shot_stream(s);
    input.resize(input.size() - 10);
    const std::string dump = scratch_file("cut.json", {});
    const run_result segy = run_varnock({"tape=-", "use_stdio=1", "segy=1", "headers=" + dump}, input);
    EXPECT_EQ(segy.status, 1) << segy.err;
    constexpr std::size_t trace_bytes = 240 + 4 * 100;
    ASSERT_EQ(segy.out.size(), file_headers + 3 * trace_bytes);
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t* header = segy.out.data() + file_headers + k * trace_bytes;
        EXPECT_EQ(header[28] << 8 | header[29], k < 2 ? 1 : 2) << "trace " << k + 1;
    }
    const std::string line = "TRACES THE INPUT CUT SHORT: 29-30 = 2 (DEAD), MISSING BYTES READ AS FF";
    bytes ebcdic;
    for (const char c : line) ebcdic.push_back(to_ebcdic(c));
    EXPECT_NE(std::search(segy.out.begin(), segy.out.begin() + 3200, ebcdic.begin(), ebcdic.end()),
              segy.out.begin() + 3200);
    const bytes dumped = read_file(dump);
    const std::string text(dumped.begin(), dumped.end());
    std::size_t cut_lines = 0;
    for (std::size_t at = text.find("\"cut\":true"); at != std::string::npos;
         at = text.find("\"cut\":true", at + 1))
        ++cut_lines;
    EXPECT_EQ(cut_lines, 1u);
    EXPECT_NE(text.rfind("\"cut\":true"), std::string::npos);
    EXPECT_GT(text.rfind("\"cut\":true"), text.rfind("\"field_trace_number\":3"));

    const run_result records = run_varnock({"tape=-", "use_stdio=1"}, input);
    ASSERT_EQ(records.out.size(), 3 * trace_bytes);
    std::int16_t code;
    std::memcpy(&code, records.out.data() + 2 * trace_bytes + 28, 2);
    EXPECT_EQ(code, 1);
}

}  // namespace
