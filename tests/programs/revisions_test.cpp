// The same conversions for every revision: one table of cases over Revision 2.1, 3.0 and 3.1 records, both
// input modes, trace records and SEG-Y, and gain, aux, split and a trace too long for a record, each run
// by the built program and held against what the SEG-D writers say it must write.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "segdgen/segd_writer.hpp"
#include "segdgen/segd_writer_rev3.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

enum class revision { rev2_1, rev3_0, rev3_1 };
enum class option { gain, aux, split, long_trace };

struct loop_case {
    revision rev;
    bool block_mode;
    bool segy;
    option what;
};

std::string name_of(const loop_case& c) {
    const char* revisions[] = {"2.1", "3.0", "3.1"};
    const char* options[] = {"gain", "aux", "split", "long trace"};
    return std::string("revision ") + revisions[static_cast<int>(c.rev)] +
           (c.block_mode ? ", block mode" : ", stream mode") + (c.segy ? ", SEG-Y" : ", trace records") +
           ", " + options[static_cast<int>(c.what)];
}

constexpr unsigned long_samples = 70000;
constexpr unsigned split_samples = 30000;
// The descale multipliers of the auxiliary set and the two seismic sets: powers of two, exact in floats.
constexpr float multipliers[] = {2.0f, 0.5f, 0.25f};
// The same multipliers as Revision 0-2 records them: bytes 7-8, byte 8 the sign and the high bits of the
// exponent in units of 2^-10.
constexpr std::uint8_t rev2_descale[][2] = {{0x00, 0x04}, {0x00, 0x84}, {0x00, 0x88}};

// An auxiliary set of two time break traces before two seismic sets of two traces, in format 8036 (whose
// 70,000 samples fit a tape block); the input of the case in its mode, the traces it must give.
struct case_input {
    bytes stream;
    tape blocks;
    std::vector<expected_trace> traces;
};

case_input input_of(const loop_case& c) {
    const unsigned samples = c.what == option::split || c.what == option::long_trace ? long_samples : 301;
    const conversion conversion{.aux = c.what != option::split && c.what != option::long_trace,
                                .split = c.what == option::split ? split_samples : 0u};
    case_input in;
    std::vector<unsigned> sets;  // of each trace as written, from 1
    if (c.rev == revision::rev2_1) {
        shot s = simple_shot({.format_code = 0x8036,
                              .channel_sets = 2,
                              .traces_per_set = 2,
                              .samples = samples,
                              .aux_traces = 2,
                              .headers = header_layout::block_2});
        s.revision = {2, 1};
        for (std::size_t k = 0; k < 3; ++k)
            std::memcpy(s.scan_types[0].channel_sets[k].descale_multiplier.data(), rev2_descale[k], 2);
        in.stream = shot_stream(s);
        in.blocks = tape_of(std::vector{s});
        in.traces = expected_traces(s, conversion);
        for (const trace& t : s.traces) sets.push_back(t.channel_set);
    } else {
        const std::uint8_t minor = c.rev == revision::rev3_1 ? 1 : 0;
        rev3::record r = rev3::simple_record({.format_code = 0x8036,
                                              .revision = {3, minor},
                                              .channel_sets = 2,
                                              .traces_per_set = 2,
                                              .samples = samples,
                                              .aux_traces = 2});
        for (std::size_t k = 0; k < 3; ++k)
            r.scan_types[0].channel_sets[k].descale_multiplier = multipliers[k];
        in.stream = rev3::stream_of(std::vector{r});
        in.blocks = rev3::tape_of(std::vector{r}, 4096);
        in.traces = rev3::expected_traces(r, conversion);
        for (const rev3::trace& t : r.traces) sets.push_back(t.channel_set);
    }
    if (c.what == option::gain) {
        // With aux every trace is written, in input order.
        EXPECT_EQ(in.traces.size(), sets.size());
        for (std::size_t k = 0; k < in.traces.size(); ++k)
            for (float& v : in.traces[k].samples) v *= multipliers[sets[k] - 1];
    }
    if (c.what == option::long_trace && !c.segy) {
        for (expected_trace& t : in.traces) t.samples.resize(65535);
    }
    return in;
}

std::uint32_t be32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The traces of a SEG-Y file as the records of the same run would hold them: identification code,
// samples; empty when the file does not hold whole traces.
std::vector<expected_trace> segy_traces(const bytes& file) {
    std::vector<expected_trace> traces;
    std::size_t at = 3600;
    while (at + 240 <= file.size()) {
        const std::uint8_t* header = file.data() + at;
        expected_trace t;
        t.trace_id_code = static_cast<std::int16_t>(header[28] << 8 | header[29]);
        const std::size_t count = std::size_t{header[114]} << 8 | header[115];
        at += 240;
        if (at + 4 * count > file.size()) return {};
        for (std::size_t k = 0; k < count; ++k)
            t.samples.push_back(std::bit_cast<float>(be32(&file[at + 4 * k])));
        at += 4 * count;
        traces.push_back(std::move(t));
    }
    return traces;
}

std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
    std::vector<std::uint32_t> bits;
    for (const float v : samples) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

TEST(every_revision, the_same_rules_in_both_modes_for_records_and_segy) {
    std::vector<loop_case> cases;
    for (const revision rev : {revision::rev2_1, revision::rev3_0, revision::rev3_1})
        for (const bool block_mode : {false, true})
            for (const bool segy : {false, true})
                for (const option what : {option::gain, option::aux, option::split, option::long_trace})
                    cases.push_back({rev, block_mode, segy, what});
    for (const loop_case& c : cases) {
        SCOPED_TRACE(name_of(c));
        const case_input in = input_of(c);
        std::vector<std::string> words{"tape=-"};
        if (!c.block_mode) words.push_back("use_stdio=1");
        if (c.segy) words.push_back("segy=1");
        if (c.what == option::gain) words.insert(words.end(), {"gain=1", "aux=1"});
        if (c.what == option::aux) words.push_back("aux=1");
        if (c.what == option::split) words.push_back("split=" + std::to_string(split_samples));
        const run_result run =
            c.block_mode ? run_varnock_on_tape(words, in.blocks) : run_varnock(words, in.stream);

        if (c.what == option::long_trace && c.segy) {
            // SEG-Y readers take no longer trace: each seismic trace refused, the run failed, no trace
            // written.
            EXPECT_EQ(run.status, 1) << run.err;
            for (const expected_trace& t : in.traces) {
                EXPECT_NE(run.err.find("trace " + std::to_string(t.field_trace_number) +
                                       " of record 1: 70000 samples, more than a SEG-Y trace holds (65535); "
                                       "trace not written"),
                          std::string::npos)
                    << run.err;
            }
            EXPECT_NE(run.err.find(message("4 traces not converted: the messages above tell which")),
                      std::string::npos)
                << run.err;
            EXPECT_TRUE(segy_traces(run.out).empty());
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.what == option::long_trace) {
            for (const expected_trace& t : in.traces) {
                EXPECT_NE(run.err.find(message("trace " + std::to_string(t.field_trace_number) +
                                               ": 70000 samples do not fit in a trace record, 65535 kept")),
                          std::string::npos)
                    << run.err;
            }
        }
        if (!c.segy) {
            bytes expected;
            for (const expected_trace& t : in.traces) {
                const bytes record = trace_record(t);
                expected.insert(expected.end(), record.begin(), record.end());
            }
            EXPECT_TRUE(same_records(run.out, expected));
            continue;
        }
        const std::vector<expected_trace> written = segy_traces(run.out);
        ASSERT_EQ(written.size(), in.traces.size());
        for (std::size_t k = 0; k < written.size(); ++k) {
            // A seismic trace may carry the component code of its sensor type (11-14) instead of 1.
            const std::int16_t code = written[k].trace_id_code;
            if (in.traces[k].trace_id_code == 1 && code >= 11 && code <= 14) continue;
            EXPECT_EQ(code, in.traces[k].trace_id_code) << "trace " << k;
        }
        for (std::size_t k = 0; k < written.size(); ++k)
            EXPECT_EQ(bits_of(written[k].samples), bits_of(in.traces[k].samples)) << "trace " << k;
    }
}

}  // namespace
