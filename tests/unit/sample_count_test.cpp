// The sample-count rule: every source in its order of precedence, and the running count from trace to
// trace and from shot to shot.
#include "app/sample_count.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

// A channel set descriptor with a duration (units of 2 ms) and a subscan exponent.
segd_channel_set_header channel_set(std::uint16_t start_time, std::uint16_t end_time, int subscans) {
    segd_channel_set_header csh{};
    csh.start_time = start_time;
    csh.end_time = end_time;
    csh.sample_channel_gain = static_cast<std::uint8_t>(subscans << 4);
    return csh;
}

// The sources of the header record and of one trace; 0 where there is none.
struct sources {
    int record_length = 0;  // R of block 1
    bool block_2 = false;
    int extended_record_length = 0;  // block 2, milliseconds (read only when R is all ones)
    int sn358_record_length = 0;     // tenths of a second
    int interval = 32;               // sixteenths of a millisecond: 2 ms
    segd_channel_set_header csh{};
    int extension = 0;
    int ns = 0;
};

int count_of(const sources& s) {
    const int block_1 = block_1_samples(s.record_length, s.interval);
    int header = 0;
    if (s.sn358_record_length != 0) header = sn358_samples(s.sn358_record_length, s.interval);
    if (s.block_2) header = block_2_samples(s.record_length, s.extended_record_length, s.interval);
    const sample_count count = start_shot(shot_samples(block_1, header));
    return trace_samples(count, s.ns, s.extension, channel_set_samples(count, s.csh, s.interval));
}

TEST(sample_count, each_source_decides_over_the_ones_below_it) {
    const struct {
        const char* source;
        sources given;
        int samples;
    } cases[] = {
        // 5 x 102.4 ms at 2 ms.
        {"block 1", {.record_length = 5}, 257},
        {"block 1 at 1 ms", {.record_length = 5, .interval = 16}, 513},
        {"block 1 without an interval", {.record_length = 5, .interval = 0}, 0},
        {"block 1 with R all ones and no block 2", {.record_length = 1665}, 0},
        // 1000 ms at 2 ms; only read when R is all ones.
        {"block 2", {.record_length = 1665, .block_2 = true, .extended_record_length = 1000}, 501},
        {"block 2 of length 0", {.record_length = 1665, .block_2 = true}, 1},
        {"block 2 beside a recorded R",
         {.record_length = 5, .block_2 = true, .extended_record_length = 1000},
         257},
        // 1 s in tenths, over block 1.
        {"SN358 extension", {.record_length = 5, .sn358_record_length = 10}, 501},
        // 500 ms of duration, over the header's count.
        {"channel set duration", {.record_length = 5, .csh = channel_set(0, 250, 0)}, 251},
        {"duration from a start time", {.record_length = 5, .csh = channel_set(50, 250, 0)}, 201},
        {"duration with 4 subscans", {.csh = channel_set(0, 250, 2)}, 1001},
        {"duration without an interval",
         {.record_length = 5, .interval = 0, .csh = channel_set(0, 250, 0)},
         0},
        {"subscans scale the shot's count", {.record_length = 5, .csh = channel_set(0, 0, 1)}, 513},
        {"subscans without a shot's count", {.record_length = 1665, .csh = channel_set(0, 0, 1)}, 0},
        {"a hostile duration holds at the largest int",
         {.interval = 1, .csh = channel_set(0, 65535, 15)},
         INT_MAX},
        {"extension", {.record_length = 5, .csh = channel_set(0, 250, 0), .extension = 77}, 77},
        {"ns", {.record_length = 5, .csh = channel_set(0, 250, 0), .extension = 77, .ns = 9}, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_of(c.given), c.samples) << c.source;
    }
}

TEST(sample_count, the_running_count_goes_from_trace_to_trace_and_starts_anew_with_each_shot) {
    sample_count count = start_shot(shot_samples(block_1_samples(5, 32), 0));
    const segd_channel_set_header no_duration = channel_set(0, 0, 0);
    const segd_channel_set_header two_subscans = channel_set(0, 0, 1);
    EXPECT_EQ(channel_set_samples(count, no_duration, 32), 257);

    // A trace decoded with a count of its own (say a block mode trace block) leaves it for the next.
    trace_decoded(count, 300);
    EXPECT_EQ(trace_samples(count, 0, 0, channel_set_samples(count, no_duration, 32)), 300);
    // Subscans scale the shot's count, never the running one, which would compound.
    EXPECT_EQ(channel_set_samples(count, two_subscans, 32), 513);
    trace_decoded(count, 513);
    EXPECT_EQ(channel_set_samples(count, two_subscans, 32), 513);

    count = start_shot(shot_samples(block_1_samples(1, 32), 0));
    EXPECT_EQ(trace_samples(count, 0, 0, channel_set_samples(count, no_duration, 32)), 52);
    // A shot without any count of its own does not inherit the previous shot's.
    count = start_shot(shot_samples(0, 0));
    EXPECT_EQ(trace_samples(count, 0, 0, channel_set_samples(count, no_duration, 32)), 0);
}

// In block mode the trace block decides; either way a record keeps at most 65535 samples, and a count
// kept other than the sources' is reported (the sample path tells of a trace cut).
TEST(sample_count, the_trace_block_and_the_record_settle_the_extent) {
    const sample_unit four_byte{.bytes = 4, .samples = 1};
    const sample_unit twenty_bit{.bytes = 10, .samples = 4};
    constexpr const char* inconsistent = "inconsistent with trace length computed from header(s)";
    const struct {
        const char* what;
        int nominal;
        std::optional<int> block_length;
        int extensions;
        sample_unit unit;
        trace_extent extent;
        const char* message;  // null: none
    } cases[] = {
        {"stream: the sources' count", 300, std::nullopt, 0, four_byte, {300, 300}, nullptr},
        {"stream: a negative count is none", -5, std::nullopt, 0, four_byte, {0, 0}, inconsistent},
        {"stream: too long for a record", 70000, std::nullopt, 0, four_byte, {70000, 65535}, inconsistent},
        {"block: as the headers say", 300, 20 + 64 + 1200, 2, four_byte, {300, 300}, nullptr},
        {"block: the block wins", 300, 20 + 400, 0, four_byte, {100, 100}, inconsistent},
        {"block: 20-bit samples of a unit in part", 10, 20 + 25, 0, twenty_bit, {10, 10}, nullptr},
        {"block: shorter than its headers", 8, 10, 0, four_byte, {0, 0}, inconsistent},
        {"block: too long for a record", 65535, 20 + 70000 * 4, 0, four_byte, {70000, 65535}, nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const trace_extent extent = settle_trace_extent(c.nominal, c.block_length, c.extensions, c.unit, 7);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(extent.recorded, c.extent.recorded) << c.what;
        EXPECT_EQ(extent.kept, c.extent.kept) << c.what;
        if (c.message) {
            EXPECT_THAT(messages, testing::HasSubstr(c.message)) << c.what;
            EXPECT_THAT(messages, testing::HasSubstr("trace 7")) << c.what;
        } else {
            EXPECT_EQ(messages, "") << c.what;
        }
    }
}

}  // namespace
