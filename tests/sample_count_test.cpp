// The sample-count rule: every source in its order of precedence, and the running count from trace to
// trace and from shot to shot.
#include "app/sample_count.hpp"

#include <gtest/gtest.h>

#include <climits>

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
    sample_count count;
    start_shot(count, block_1, header);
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
    sample_count count;
    start_shot(count, block_1_samples(5, 32), 0);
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

    start_shot(count, block_1_samples(1, 32), 0);
    EXPECT_EQ(trace_samples(count, 0, 0, channel_set_samples(count, no_duration, 32)), 52);
    // A shot without any count of its own does not inherit the previous shot's.
    start_shot(count, 0, 0);
    EXPECT_EQ(trace_samples(count, 0, 0, channel_set_samples(count, no_duration, 32)), 0);
}

}  // namespace
