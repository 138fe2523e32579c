// Hostile input: the built program on damaged SEG-D, in both input modes. Whatever the damage, a run ends
// with status 0, or with status 1 and a message on standard error; never through a signal. What was
// sound before the damage still comes out as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "segdgen/damage.hpp"
#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

const words stream_words{"tape=-", "use_stdio=1", "aux=1"};
const words block_words{"tape=-", "aux=1"};

// Status 0, or 1 with a message; a signal shows as a status above 128.
testing::AssertionResult ended_cleanly(const run_result& run) {
    if (run.status == 0) return testing::AssertionSuccess();
    if (run.status == 1 && run.err.find("\nvarnock: ") != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "status " << run.status << ", standard error:\n" << run.err;
}

// The sound shot that the damage of the table is done to.
shot sound_shot() {
    return simple_shot(hostile_base_shot());
}

// The records of the first `count` traces of the shot, as a sound conversion writes them.
bytes first_records(const shot& s, std::size_t count) {
    bytes out;
    const std::vector<expected_trace> traces = expected_traces(s, {.aux = true});
    for (std::size_t k = 0; k < std::min(count, traces.size()); ++k) {
        const bytes record = trace_record(traces[k]);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

bool starts_with(const bytes& all, const bytes& prefix) {
    return all.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), all.begin());
}

// Where the trace parts of a shot end in its stream, and in the concatenated blocks of its tape.
std::vector<std::size_t> trace_ends(const shot& s, record_form form) {
    std::vector<std::size_t> ends;
    std::size_t at = header_record(s).size();
    for (const trace& t : s.traces) ends.push_back(at += trace_bytes(s, t, form).size());
    return ends;
}

std::size_t traces_before(const std::vector<std::size_t>& ends, std::size_t cut) {
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
}

// The tape as it reads when its blocks end after `cut` bytes of data: the block the cut falls in is short
// and nothing follows it.
tape cut_tape(const tape& blocks, std::size_t cut) {
    tape out;
    for (const bytes& block : blocks) {
        if (cut == 0) break;
        if (block.empty()) {
            out.push_back(block);  // a file mark
            continue;
        }
        const std::size_t kept = std::min(cut, block.size());
        out.emplace_back(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(kept));
        cut -= kept;
    }
    return out;
}

// A stream cut anywhere is told and fails, after the traces before the cut: before the first byte, inside the
// header, after k of the traces; only a cut inside the general trailer, after every trace, is not a loss.
TEST(hostile_input, a_stream_cut_anywhere_is_told_after_the_traces_before_the_cut) {
    const shot s = sound_shot();
    const bytes input = shot_stream(s);
    const std::size_t header_bytes = header_record(s).size();
    const std::vector<std::size_t> ends = trace_ends(s, record_form::stream);
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        const run_result run = run_varnock(stream_words, bytes(input.begin(), input.begin() + cut));
        ASSERT_TRUE(ended_cleanly(run));
        const std::size_t whole = traces_before(ends, cut);
        EXPECT_TRUE(starts_with(run.out, first_records(s, whole)));
        std::string told;
        if (cut == 0) {
            told = message("the input holds no SEG-D record");
        } else if (cut < header_bytes) {
            // Inside block 1 its counts are not known yet: the block itself is what is missing.
            const std::size_t required = cut < 32 ? 32 : header_bytes;
            told = message("record 1: the input ends inside its header (" + std::to_string(cut) + " of " +
                           std::to_string(required) + " bytes)");
        } else if (whole < s.traces.size()) {
            told = message("record 1: the input ends after " + std::to_string(whole) + " of its " +
                           std::to_string(s.traces.size()) + " traces");
        } else {
            told = message("record 1: the input ends inside its general trailer");
        }
        EXPECT_NE(run.err.find(told), std::string::npos) << run.err;
        EXPECT_EQ(run.status, whole < s.traces.size() || cut < header_bytes ? 1 : 0) << run.err;
    }
}

// Zeros are no record: the format code of a record that announces no trace is screened as well, so that a
// run of them ends at once. A whole header without channel sets, and a clean end between records, are
// sound.
TEST(hostile_input, zeros_end_at_once_and_a_header_without_traces_is_sound) {
    const std::string zeros = message("Format 0000 illegal, do not use");
    for (const run_result& run :
         {run_varnock(stream_words, bytes(1 << 16, 0)), run_varnock({"tape=/dev/zero", "use_stdio=1"}),
          run_varnock_on_tape(block_words, {bytes(32, 0), {}, {}})}) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, zeros);
        EXPECT_TRUE(run.out.empty());
    }
    const shot empty = simple_shot({.channel_sets = 0});
    for (const run_result& run : {run_varnock(stream_words, shot_stream(empty)),
                                  run_varnock(stream_words, stream_of(std::vector{empty, empty})),
                                  run_varnock_on_tape(block_words, shot_tape(empty))}) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

TEST(hostile_input, a_tape_cut_anywhere_ends_cleanly_after_the_traces_before_the_cut) {
    const shot s = sound_shot();
    const tape blocks = shot_tape(s);
    std::size_t data_bytes = 0;
    for (const bytes& block : blocks) data_bytes += block.size();
    const std::vector<std::size_t> ends = trace_ends(s, record_form::block);
    for (std::size_t cut = 0; cut < data_bytes; ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        const run_result run = run_varnock_on_tape(block_words, cut_tape(blocks, cut));
        ASSERT_TRUE(ended_cleanly(run));
        EXPECT_TRUE(starts_with(run.out, first_records(s, traces_before(ends, cut))));
    }
}

TEST(hostile_input, garbled_bytes_end_cleanly_in_both_modes) {
    const shot s = sound_shot();
    const bytes input = shot_stream(s);
    const tape blocks = shot_tape(s);
    std::mt19937 random(20240);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bytes garbled = input;
        tape garbled_blocks = blocks;
        const int flips = 1 + round % 4;
        for (int k = 0; k < flips; ++k) {
            const std::uint8_t flip = static_cast<std::uint8_t>(1 + random() % 255);
            garbled[random() % garbled.size()] ^= flip;
            bytes& block = garbled_blocks[random() % (garbled_blocks.size() - 1)];  // not the file mark
            block[random() % block.size()] ^= flip;
        }
        ASSERT_TRUE(ended_cleanly(run_varnock(stream_words, garbled)));
        ASSERT_TRUE(ended_cleanly(run_varnock_on_tape(block_words, garbled_blocks)));
    }
}

// Every read of the shot's tape, the file mark after it included, meets one failure: errmax=0 ends the
// run, errmax=1 goes on (the failed read of the header record then fails its length check).
TEST(hostile_input, a_failed_read_anywhere_ends_cleanly) {
    const tape sound = shot_tape(sound_shot());
    for (std::size_t at = 0; at < sound.size(); ++at) {
        tape blocks = sound;
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), bytes{});
        const bytes reads = tape_file_failing(blocks, {at});
        SCOPED_TRACE("failed read " + std::to_string(at));
        const run_result fatal = run_varnock_scripted({"tape=/dev/null", "aux=1", "errmax=0"}, reads);
        EXPECT_EQ(fatal.status, 1);
        EXPECT_NE(fatal.err.find(message("exceeded maximum io errors")), std::string::npos) << fatal.err;
        EXPECT_TRUE(ended_cleanly(run_varnock_scripted({"tape=/dev/null", "aux=1", "errmax=1"}, reads)));
    }
}

// A header record block of 4 bytes: general header block 1 is read on past the block into the buffer,
// which no read has filled yet. Those bytes must read as zeros, the same on every run, never as whatever
// memory the buffer was given (a sanitizer build fills fresh memory with garbage, which shows it).
TEST(hostile_input, bytes_past_a_short_first_block_read_as_zeros) {
    const run_result run = run_varnock_on_tape({"tape=-"}, tape{{0x12, 0x34, 0x80, 0x58}, {}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("with n_gh=0, n_str=0, n_cs=0, n_sk=0, n_ec=0, n_ex=0"), std::string::npos)
        << run.err;
}

// A duration of 4096 units of 2 ms at 2^15 subscans and 1/16 ms intervals is 2^32 + 1 samples: a count
// that 32-bit arithmetic wraps to 1, after which the rest of the trace would be taken for the next one.
TEST(hostile_input, a_channel_set_count_beyond_32_bits_is_cut_to_a_record_not_wrapped) {
    shot s = simple_shot({.format_code = 0x8036, .traces_per_set = 2, .samples = 10});
    s.base_scan_interval = 1;
    s.scan_types[0].channel_sets[0].end_time = 4096;
    s.scan_types[0].channel_sets[0].sample_channel_gain = 0xF0;
    const run_result run = run_varnock(stream_words, shot_stream(s));
    // The first trace's count takes the rest of the input: the record is cut short.
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("samples do not fit in a trace record, 65535 kept"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("record 1: the input ends after 0 of its 2 traces"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.size(), trace_record_header_size + 4 * 65535);
}

// Counts and lengths far beyond what the shot holds, as a corrupted or non-standard recorder leaves them.
class counts_escaped_to_huge_values : public testing::TestWithParam<shot_damage> {};

TEST_P(counts_escaped_to_huge_values, end_cleanly_in_both_modes) {
    shot s = sound_shot();
    GetParam().damage(s);
    for (const words& parameters : {words{"gain=1"}, words{"verbose=2"}}) {
        words stream = stream_words, block = block_words;
        stream.insert(stream.end(), parameters.begin(), parameters.end());
        block.insert(block.end(), parameters.begin(), parameters.end());
        EXPECT_TRUE(ended_cleanly(run_varnock(stream, shot_stream(s))));
        EXPECT_TRUE(ended_cleanly(run_varnock_on_tape(block, shot_tape(s))));
    }
}

INSTANTIATE_TEST_SUITE_P(hostile_input, counts_escaped_to_huge_values, testing::ValuesIn(shot_damages),
                         [](const testing::TestParamInfo<shot_damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
