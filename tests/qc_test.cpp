// qc=1 end to end: every trace's statistics in the header dump against sums worked out here from the samples
// the program wrote (trace records and SEG-Y, both input modes, with gain), a trace the input cuts, and a
// run without qc=1 that writes none of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/reference_decoder.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

enum class input_kind { stream, tape };

run_result run_on(input_kind kind, words parameters, const shot& s) {
    if (kind == input_kind::stream) {
        parameters.insert(parameters.begin(), {"tape=-", "use_stdio=1"});
        return run_varnock(parameters, shot_stream(s));
    }
    parameters.insert(parameters.begin(), "tape=-");
    return run_varnock_on_tape(parameters, tape_of(std::vector{s}));
}

// The trace lines of a header dump.
std::vector<std::string> dumped_traces(const std::string& path) {
    const bytes text = read_file(path);
    std::vector<std::string> traces;
    std::string line;
    for (const std::uint8_t c : text) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line.find("\"kind\":\"trace\"") != std::string::npos) traces.push_back(line);
        line.clear();
    }
    return traces;
}

// A number of a dump line; NaN for null; throws when the key is missing.
double field(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = line.find(quoted);
    if (at == std::string::npos) throw std::runtime_error(key + " missing from " + line);
    const char* value = line.c_str() + at + quoted.size();
    if (std::strncmp(value, "null", 4) == 0) return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(value, nullptr);
}

// The samples of every trace, as the program wrote them: trace records (native) or SEG-Y (big-endian).
std::vector<std::vector<float>> written_samples(const bytes& out, bool segy) {
    std::vector<std::vector<float>> traces;
    std::size_t at = segy ? 3600 : 0;
    while (at + 240 <= out.size()) {
        const std::size_t n = segy ? big_endian(out, at + 114, 2) : [&] {
            std::uint16_t count;
            std::memcpy(&count, &out[at + 114], 2);
            return std::size_t{count};
        }();
        std::vector<float> samples(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &out[at + 240 + 4 * k], 4);
            if (segy) bits = big_endian(out, at + 240 + 4 * k, 4);
            std::memcpy(&samples[k], &bits, 4);
        }
        traces.push_back(std::move(samples));
        at += 240 + 4 * n;
    }
    return traces;
}

struct expected_statistics {
    double rms = 0, peak = 0, mean = 0;
    std::int64_t nonfinite = 0, clipped = 0;
    bool dead = false;
};

expected_statistics statistics_of_samples(const std::vector<float>& samples, double full_scale) {
    expected_statistics e;
    double sum = 0, squares = 0;
    std::int64_t finite = 0;
    bool one_value = !samples.empty();
    for (const float v : samples) {
        if (v != samples[0]) one_value = false;
        if (!std::isfinite(v)) {
            ++e.nonfinite;
            continue;
        }
        ++finite;
        sum += v;
        squares += static_cast<double>(v) * v;
        e.peak = std::max(e.peak, static_cast<double>(std::fabs(v)));
        if (std::fabs(v) >= full_scale) ++e.clipped;
    }
    if (finite) {
        e.mean = sum / static_cast<double>(finite);
        e.rms = std::sqrt(squares / static_cast<double>(finite));
    }
    e.dead = one_value && e.nonfinite == 0;
    return e;
}

void expect_statistics(const std::string& line, const expected_statistics& e) {
    EXPECT_NEAR(field(line, "rms"), e.rms, 1e-6 * std::max(1.0, e.rms)) << line;
    EXPECT_NEAR(field(line, "mean"), e.mean, 1e-6 * std::max(1.0, std::fabs(e.mean))) << line;
    EXPECT_EQ(field(line, "peak"), e.peak) << line;
    EXPECT_EQ(field(line, "nonfinite"), static_cast<double>(e.nonfinite)) << line;
    EXPECT_EQ(field(line, "clipped"), static_cast<double>(e.clipped)) << line;
    EXPECT_EQ(field(line, "dead"), e.dead ? 1 : 0) << line;
}

constexpr double full_scale_24 = 8388607;

// Four traces of 24-bit integers: a wave, a dead one, one clipped at both ends of the range, a small one.
shot qc_shot() {
    shot s = simple_shot({.format_code = 0x8036, .traces_per_set = 4, .samples = 301});
    for (std::size_t k = 0; k < s.traces[0].samples.size(); ++k) {
        const double t = static_cast<double>(k);
        s.traces[0].samples[k] = std::round(250000 * std::sin(t / 7) + 1000);
        s.traces[1].samples[k] = 0;
        s.traces[2].samples[k] = k % 50 == 0 ? full_scale_24 : (k % 50 == 1 ? -full_scale_24 - 1 : t);
        s.traces[3].samples[k] = static_cast<double>(k % 5) - 2;
    }
    return s;
}

TEST(qc, statistics_of_every_trace_equal_the_written_samples_in_both_modes_and_outputs) {
    shot s = qc_shot();
    const shot gained = [&] {
        shot g = s;
        g.scan_types[0].channel_sets[0].descale_multiplier = {0x00,
                                                              0x84};  // 2^-1 x ... : a multiplier of its own
        return g;
    }();
    const std::string dump = scratch_file("qc.jsonl", {});
    struct run_case {
        const char* name;
        const shot* input;
        words parameters;
        bool segy;
    };
    const run_case cases[] = {
        {"records", &s, {}, false},
        {"SEG-Y", &s, {"segy=1"}, true},
        {"records with gain", &gained, {"gain=1"}, false},
        {"SEG-Y with gain", &gained, {"segy=1", "gain=1"}, true},
        {"records in pieces", &s, {"split=100"}, false},
    };
    for (const run_case& c : cases) {
        const bool gain = c.input == &gained;
        for (const input_kind kind : {input_kind::stream, input_kind::tape}) {
            SCOPED_TRACE(std::string(c.name) + (kind == input_kind::stream ? ", stream" : ", tape"));
            words parameters = c.parameters;
            parameters.insert(parameters.end(), {"qc=1", "headers=" + dump});
            const run_result run = run_on(kind, parameters, *c.input);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::vector<float>> traces = written_samples(run.out, c.segy);
            const std::vector<std::string> lines = dumped_traces(dump);
            ASSERT_EQ(lines.size(), traces.size());
            // The full scale follows the samples through the gain: a clipped sample stays clipped.
            const double multiplier = gain ? traces[2][0] / full_scale_24 : 1;
            if (gain) {
                EXPECT_NE(multiplier, 1);
            }
            for (std::size_t k = 0; k < traces.size(); ++k) {
                SCOPED_TRACE("record " + std::to_string(k + 1));
                expect_statistics(lines[k], statistics_of_samples(traces[k], full_scale_24 * multiplier));
                EXPECT_EQ(field(lines[k], "cut"), 0);
            }
            // The records themselves are those of the run without qc=1.
            EXPECT_EQ(run.out, run_on(kind, c.parameters, *c.input).out);
        }
    }
    // The fixture: thirteen samples of the third trace at either end of the range, the second trace dead.
    run_on(input_kind::stream, {"qc=1", "headers=" + dump}, s);
    EXPECT_EQ(field(dumped_traces(dump)[2], "clipped"), 13);
    EXPECT_EQ(field(dumped_traces(dump)[1], "dead"), 1);
}

TEST(qc, a_cut_trace_counts_its_missing_samples_and_leaves_them_out_of_the_others) {
    const shot s = qc_shot();
    const bytes whole = shot_stream(s);
    const bytes cut(whole.begin(), whole.end() - 3 * 100);  // the last trace loses 100 samples
    const std::string dump = scratch_file("cut.jsonl", {});
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "qc=1", "headers=" + dump}, cut);
    const std::vector<std::vector<float>> traces = written_samples(run.out, false);
    const std::vector<std::string> lines = dumped_traces(dump);
    ASSERT_EQ(lines.size(), 4u) << run.err;
    EXPECT_EQ(field(lines[3], "cut"), 100);
    const std::vector<float> held(traces[3].begin(), traces[3].end() - 100);
    expect_statistics(lines[3], statistics_of_samples(held, full_scale_24));
    EXPECT_EQ(field(lines[2], "cut"), 0);
}

TEST(qc, without_qc_the_dump_has_no_statistics_and_a_float_format_has_no_clipping) {
    shot s = simple_shot({.format_code = 0x8058, .traces_per_set = 2, .samples = 20});
    const std::string dump = scratch_file("plain.jsonl", {});
    const run_result plain = run_on(input_kind::stream, {"headers=" + dump}, s);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::string& line : dumped_traces(dump)) {
        for (const char* key :
             {"\"rms\"", "\"peak\"", "\"mean\"", "\"nonfinite\"", "\"dead\"", "\"clipped\"", "\"cut\""})
            EXPECT_EQ(line.find(key), std::string::npos) << key;
    }
    s.traces[1].samples[3] = 1e30;  // far beyond any integer format, but not clipped in a float one
    const run_result qc = run_on(input_kind::stream, {"qc=1", "headers=" + dump}, s);
    ASSERT_EQ(qc.status, 0) << qc.err;
    EXPECT_EQ(field(dumped_traces(dump)[1], "clipped"), 0);
    EXPECT_EQ(qc.err, plain.err);
}

}  // namespace
