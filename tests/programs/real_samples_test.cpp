// Recorders' own SEG-D files, converted in stream mode and checked against a small walker of their bytes
// written here, apart from varnock's readers. The files live outside the repository; without them every
// test reports itself skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

const std::filesystem::path samples_folder = samples_dir();

// One file and what its headers announce, as the folder's README lists it.
struct sample_file {
    const char* name;
    std::size_t traces;
    std::size_t samples_per_trace;
    std::int16_t sample_interval_us;
};

constexpr sample_file sample_files[] = {
    {"1111.0.0.fcnt", 9, 30000, 1000},
    {"1111.1.0.fcnt", 9, 30000, 1000},
    {"1111.2.0.fcnt", 9, 30000, 1000},
    {"3ch.fcnt", 6, 15000, 2000},
    {"453005513.2.2021.05.08.20.06.00.000.E.segd", 359, 251, 4000},
    {"453005811.2.2022.05.02.05.00.00.000.Z.segd", 600, 1501, 4000},
    {"453005811.10.2022.05.02.13.00.00.000.Z.segd", 600, 1501, 4000},
};

// ---- The walker. Offsets count from 0; comments give the SEG-D byte numbers, from 1. Every access is
// checked (bytes::at), so a walker gone astray fails the test rather than reading out of bounds. ----

// Two BCD digits, each nibble at face value: a field recorded as all ones reads 165.
int bcd(std::uint8_t byte) {
    return (byte >> 4) * 10 + (byte & 0x0F);
}
int bcd4(const bytes& d, std::size_t at) {
    return bcd(d.at(at)) * 100 + bcd(d.at(at + 1));
}

struct walked_record {
    std::vector<expected_trace> traces;
    std::size_t end = 0;  // offset after the record's last byte
};

// One SEG-D record at the start of `d`, with demultiplexed 8058 traces that carry their sample count in
// the first trace header extension.
walked_record walk_record(const bytes& d) {
    constexpr int all_ones_2_digits = 165, all_ones_4_digits = 16665;
    const int n_gh = d.at(11) >> 4;  // byte 12, high nibble
    int n_str = bcd(d.at(27)), n_cs = bcd(d.at(28)), n_sk = bcd(d.at(29)), n_ec = bcd(d.at(30)),
        n_ex = bcd(d.at(31));  // bytes 28-32
    const int year = bcd(d.at(10));
    expected_trace shot{
        .field_record_number = bcd4(d, 0),
        .sample_interval = static_cast<std::int16_t>((d.at(22) * 1000) >> 4),  // byte 23, 1/16 ms
        .year_recorded = static_cast<std::int16_t>(year >= 30 ? 1900 + year : 2000 + year),
        .day_of_year = static_cast<std::int16_t>((d.at(11) & 0x0F) * 100 + bcd(d.at(12))),
        .hour_of_day = static_cast<std::int16_t>(bcd(d.at(13))),
        .minute_of_hour = static_cast<std::int16_t>(bcd(d.at(14))),
        .second_of_minute = static_cast<std::int16_t>(bcd(d.at(15))),
    };

    // General header block 2 of major revision 1 or later (byte 11) holds what block 1 records as all ones.
    int n_gt = 0;
    constexpr std::size_t gh2 = 32;
    if (n_gh >= 1 && d.at(gh2 + 10) >= 1) {
        const auto escaped = [&](int& count, std::size_t at) {
            if (count == all_ones_2_digits) count = static_cast<int>(big_endian(d, gh2 + at, 2));
        };
        escaped(n_cs, 3);  // bytes 4-5
        escaped(n_ec, 5);  // bytes 6-7
        escaped(n_ex, 7);  // bytes 8-9
        if (shot.field_record_number == all_ones_4_digits)
            shot.field_record_number = static_cast<std::int32_t>(big_endian(d, gh2, 3));
        n_gt = static_cast<int>(big_endian(d, gh2 + 12, 2));  // bytes 13-14
    }

    // Channel set descriptors by scan type, each scan type's sample skew blocks after them.
    std::vector<std::vector<std::size_t>> descriptors(n_str);
    std::size_t n_chan = 0;
    std::size_t at = (1 + n_gh) * 32;
    for (auto& scan_type : descriptors) {
        for (int cs = 0; cs < n_cs; ++cs, at += 32) {
            scan_type.push_back(at);
            n_chan += bcd4(d, at + 8);  // bytes 9-10
        }
        at += 32 * n_sk;
    }

    walked_record record;
    at = (1 + n_gh + n_str * (n_cs + n_sk) + n_ec + n_ex) * 32;
    for (std::size_t t = 0; t < n_chan; ++t) {
        // Trace header bytes 3 and 4: scan type and channel set, from 1.
        const std::size_t descriptor = descriptors.at(bcd(d.at(at + 2)) - 1).at(bcd(d.at(at + 3)) - 1);
        const int extensions = d.at(at + 9);  // byte 10
        if (extensions == 0)
            throw std::runtime_error("a trace without extensions: no sample count to walk by");
        const std::uint32_t samples = big_endian(d, at + 20 + 7, 3);  // first extension, bytes 8-10

        expected_trace trace = shot;
        trace.field_trace_number = bcd4(d, at + 4);  // bytes 5-6
        trace.trace_id_code = trace_id_code(d.at(descriptor + 10));
        trace.delay_time = static_cast<std::int16_t>(2 * big_endian(d, descriptor + 2, 2));  // 2 ms units
        at += 20 + 32 * extensions;
        for (std::uint32_t k = 0; k < samples; ++k, at += 4) {
            // Adding +0.0 turns a recorded -0.0 into the +0.0 that varnock writes for every zero.
            trace.samples.push_back(std::bit_cast<float>(big_endian(d, at, 4)) + 0.0f);
        }
        record.traces.push_back(std::move(trace));
    }
    record.end = at + 32 * n_gt;  // general trailer blocks
    return record;
}

// ---- varnock's records against the walked traces ----

template <typename T>
std::int64_t native(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <auto member>
std::int64_t field_of(const expected_trace& t) {
    return t.*member;
}

struct header_field {
    const char* name;
    std::size_t offset;  // SEG-Y byte number - 1
    std::int64_t (*written)(const std::uint8_t*);
    std::int64_t (*expected)(const expected_trace&);
};

constexpr header_field header_fields[] = {
    {"field_record_number", 8, native<std::int32_t>, field_of<&expected_trace::field_record_number>},
    {"field_trace_number", 12, native<std::int32_t>, field_of<&expected_trace::field_trace_number>},
    {"trace_id_code", 28, native<std::int16_t>, field_of<&expected_trace::trace_id_code>},
    {"delay_time", 108, native<std::int16_t>, field_of<&expected_trace::delay_time>},
    {"num_samples", 114, native<std::uint16_t>,
     [](const expected_trace& t) { return static_cast<std::int64_t>(t.samples.size()); }},
    {"sample_interval", 116, native<std::int16_t>, field_of<&expected_trace::sample_interval>},
    {"year_recorded", 156, native<std::int16_t>, field_of<&expected_trace::year_recorded>},
    {"day_of_year", 158, native<std::int16_t>, field_of<&expected_trace::day_of_year>},
    {"hour_of_day", 160, native<std::int16_t>, field_of<&expected_trace::hour_of_day>},
    {"minute_of_hour", 162, native<std::int16_t>, field_of<&expected_trace::minute_of_hour>},
    {"second_of_minute", 164, native<std::int16_t>, field_of<&expected_trace::second_of_minute>},
};

// Names the first trace (from 0) whose record differs, and the field or sample with both values.
testing::AssertionResult same_traces(const bytes& out, const std::vector<expected_trace>& want) {
    std::size_t at = 0;
    for (std::size_t t = 0; t < want.size(); ++t) {
        if (out.size() - at < trace_record_header_size)
            return testing::AssertionFailure()
                   << "output ends after " << t << " of " << want.size() << " records";
        const std::uint8_t* header = out.data() + at;
        for (const header_field& f : header_fields) {
            const std::int64_t got = f.written(header + f.offset), expected = f.expected(want[t]);
            if (got != expected) {
                return testing::AssertionFailure()
                       << "trace " << t << ": " << f.name << " " << got << ", expected " << expected;
            }
        }
        const bytes record = trace_record(want[t]);
        if (out.size() - at < record.size())
            return testing::AssertionFailure() << "trace " << t << ": record cut short";
        for (std::size_t k = 0; k < want[t].samples.size(); ++k) {
            float got;
            std::memcpy(&got, header + trace_record_header_size + 4 * k, sizeof got);
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(want[t].samples[k])) {
                return testing::AssertionFailure() << "trace " << t << ": sample " << k << " " << got
                                                   << ", expected " << want[t].samples[k];
            }
        }
        const auto first = out.begin() + static_cast<std::ptrdiff_t>(at);
        const auto [differs, _] = std::mismatch(record.begin(), record.end(), first);
        if (differs != record.end()) {
            return testing::AssertionFailure()
                   << "trace " << t << ": header byte " << differs - record.begin() + 1 << " is not 0";
        }
        at += record.size();
    }
    if (at != out.size())
        return testing::AssertionFailure() << out.size() - at << " bytes after the last record";
    return testing::AssertionSuccess();
}

std::string tail(const std::string& text) {
    return text.substr(text.size() > 400 ? text.size() - 400 : 0);
}

void PrintTo(const sample_file& sample, std::ostream* out) {
    *out << sample.name;
}

class real_samples : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = samples_missing(); !missing.empty()) GTEST_SKIP() << missing;
    }
};

class each_sample : public real_samples, public testing::WithParamInterface<sample_file> {};

TEST_P(each_sample, converts_in_stream_mode_as_its_headers_say) {
    const sample_file& sample = GetParam();
    const std::filesystem::path path = samples_folder / sample.name;
    const bytes file = read_file(path);

    // The walker must agree with what the file's headers are known to hold before it can judge varnock.
    const walked_record record = walk_record(file);
    EXPECT_EQ(record.end, file.size());
    ASSERT_EQ(record.traces.size(), sample.traces);
    for (const expected_trace& trace : record.traces) {
        ASSERT_EQ(trace.samples.size(), sample.samples_per_trace);
        ASSERT_EQ(trace.sample_interval, sample.sample_interval_us);
    }

    const run_result run = run_varnock({"tape=" + path.string(), "use_stdio=1", "aux=1"});
    EXPECT_EQ(run.status, 0) << tail(run.err);
    EXPECT_TRUE(same_traces(run.out, record.traces));
}

TEST_P(each_sample, converts_to_a_segy_file_that_segyio_reads_as_the_records) {
    const words conversion{"tape=" + (samples_folder / GetParam().name).string(), "use_stdio=1", "aux=1"};
    words with_attributes = conversion, segy = conversion;
    with_attributes.push_back("attributes=1");
    segy.push_back("segy=1");
    const run_result records = run_varnock(with_attributes);
    const run_result file = run_varnock(segy);
    EXPECT_EQ(file.status, 0) << tail(file.err);
    EXPECT_EQ(file.err, records.err);
    EXPECT_TRUE(reads_back_as(file.out, records.out,
                              {"SAMPLE INTERVAL " + std::to_string(GetParam().sample_interval_us) + " US"}));
}

std::string file_label(const testing::TestParamInfo<sample_file>& info) {
    std::string label = info.param.name;
    for (char& c : label) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return label;
}

INSTANTIATE_TEST_SUITE_P(recorded, each_sample, testing::ValuesIn(sample_files), file_label);

TEST_F(real_samples, all_files_as_one_stream_convert_record_after_record) {
    bytes stream;
    std::vector<expected_trace> traces;
    for (const sample_file& sample : sample_files) {
        const bytes file = read_file(samples_folder / sample.name);
        std::vector<expected_trace> walked = walk_record(file).traces;
        stream.insert(stream.end(), file.begin(), file.end());
        traces.insert(traces.end(), std::make_move_iterator(walked.begin()),
                      std::make_move_iterator(walked.end()));
    }
    std::size_t announced = 0;
    for (const sample_file& sample : sample_files) announced += sample.traces;
    ASSERT_EQ(traces.size(), announced);

    // In this order later records have more channel sets per scan type than the first, whose counts
    // size varnock's channel set table.
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "aux=1"}, stream);
    EXPECT_EQ(run.status, 0) << tail(run.err);
    EXPECT_TRUE(same_traces(run.out, traces));
}

}  // namespace
