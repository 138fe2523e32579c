// Quality-control statistics against sums worked out sample by sample here, in both byte orders; the full
// scale of every format against what its decoder makes of its largest code.
#include "app/trace_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "io/stream.hpp"
#include "par/par.hpp"
#include "segd/decode.hpp"

namespace {

// Checks statistics_of against a plain loop over the samples, and full_scale_of against
// decode_samples. Each case of the first test runs twice, on native and on byte-swapped samples,
// while the expected values come from the native ones alone, so both runs must agree. The second
// test decodes the largest positive code of each format and expects exactly that value as its full
// scale; a last list names formats that must have none.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> swapped(const std::vector<float>& samples) {
    std::vector<float> out(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // The swap works on integers, and the result is copied in as bytes: a swapped pattern may
        // be a NaN, whose bits could change if it were handled as a float.
        std::uint32_t bits;
        std::memcpy(&bits, &samples[k], 4);
        bits = __builtin_bswap32(bits);
        std::memcpy(&out[k], &bits, 4);
    }
    return out;
}

struct statistics_case {
    const char* name;
    std::vector<float> samples;
    // Number of samples at the end of `samples` that the statistics must leave out.
    std::int64_t cut;
    // Without a value, no sample counts as clipped.
    std::optional<float> full_scale;
};

TEST(trace_statistics, agree_with_the_samples_in_either_byte_order) {
    std::vector<float> long_trace(100003);
    for (std::size_t k = 0; k < long_trace.size(); ++k)
        long_trace[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)) * 1000 + 3);
    long_trace[777] = -inf;
    long_trace[5000] = nan;
    // These two reach the full scale of 8388607 in size, one on each side, so the case expects 2
    // clipped samples and a peak of 8388608. The sine stays below about 1003.
    long_trace[6000] = 8388607;
    long_trace[6001] = -8388608;
    const statistics_case cases[] = {
        {"a long trace with a gap, a spike and both clips", long_trace, 0, 8388607.0f},
        {"cut: the last samples are no part of it", {1, -3, 2, -1e30f, -1e30f}, 2, std::nullopt},
        {"dead: one value throughout", std::vector<float>(37, 5.5f), 0, 4095.5f},
        {"not dead: one value and a non-finite one", {5.5f, 5.5f, inf}, 0, std::nullopt},
        {"dead: nothing finite", {inf, -inf, nan}, 0, std::nullopt},
        {"no samples", {}, 0, 32767.0f},
        {"every sample cut", {1, 2, 3}, 3, std::nullopt},
    };
    for (const statistics_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five samples with a cut of 2 leave 3; with every sample cut, the loop below does not
        // run.
        const auto held = static_cast<std::size_t>(static_cast<std::int64_t>(c.samples.size()) - c.cut);
        double sum = 0, squares = 0, peak = 0;
        std::int64_t finite = 0, nonfinite = 0, clipped = 0;
        bool one_value = true;
        for (std::size_t k = 0; k < held; ++k) {
            const float v = c.samples[k];
            // Compares bits rather than values, so 0 and -0 count as different.
            if (k > 0 && std::memcmp(&v, &c.samples[0], 4) != 0) one_value = false;
            if (!std::isfinite(v)) {
                ++nonfinite;
                continue;
            }
            ++finite;
            sum += v;
            squares += static_cast<double>(v) * v;
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
            if (c.full_scale && std::fabs(v) >= *c.full_scale) ++clipped;
        }
        for (const bool swap : {false, true}) {
            SCOPED_TRACE(swap ? "swapped" : "native");
            const std::vector<float> stored = swap ? swapped(c.samples) : c.samples;
            // On a little-endian machine, swap = false gives little and swap = true gives big; on
            // a big-endian one it is the other way round.
            const std::endian order =
                swap == (std::endian::native == std::endian::little) ? std::endian::big : std::endian::little;
            // Gets the full length together with the cut, so leaving out the last samples is up to
            // statistics_of.
            const trace_statistics s = statistics_of(stored.data(), static_cast<std::int64_t>(stored.size()),
                                                     c.cut, order, c.full_scale);
            // With no finite sample the expected mean and RMS are 0, not a division by zero.
            const double mean = finite ? sum / static_cast<double>(finite) : 0;
            const double rms = finite ? std::sqrt(squares / static_cast<double>(finite)) : 0;
            // The tolerance is relative for values above 1 and absolute below, as the order of
            // summing may differ. Peak and counts must match exactly.
            EXPECT_NEAR(s.mean, mean, 1e-6 * std::max(1.0, std::fabs(mean)));
            EXPECT_NEAR(s.rms, rms, 1e-6 * std::max(1.0, rms));
            EXPECT_EQ(s.peak, peak);
            EXPECT_EQ(s.nonfinite, nonfinite);
            EXPECT_EQ(s.clipped, clipped);
            EXPECT_EQ(s.cut, c.cut);
            const bool all_nonfinite = held > 0 && finite == 0;
            // {5.5, 5.5, inf} is not dead, because one sample is non-finite and two are finite;
            // {inf, -inf, nan} is. A trace with no samples left is not dead.
            EXPECT_EQ(s.dead, held > 0 && (all_nonfinite || (one_value && nonfinite == 0)));
        }
    }
}

// The largest positive code of each format with a full scale, as its samples are recorded.
struct full_scale_case {
    std::uint16_t code;
    std::vector<std::uint8_t> largest;
};

TEST(trace_statistics, the_full_scale_of_a_format_is_what_its_largest_code_decodes_to) {
    static char name[] = "trace_statistics_test";
    static char* argv[] = {name, nullptr};
    // Done only when no arguments are set yet. The array and the name are static, so they stay
    // valid after the test.
    if (xargc == 0) initargs(1, argv);
    const full_scale_case cases[] = {
        {0x8015, {0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF}},
        {0x8022, {0x7F}},
        {0x8024, {0x7F, 0xFF}},
        {0x8036, {0x7F, 0xFF, 0xFF}},
        {0x9036, {0xFF, 0xFF, 0x7F}},
        {0x8038, {0x7F, 0xFF, 0xFF, 0xFF}},
        {0x9038, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x8042, {0x7F}},
        {0x8044, {0x7F, 0xFF}},
    };
    for (const full_scale_case& c : cases) {
        SCOPED_TRACE(c.code);
        byte_stream* in = sfnew_memory(c.largest.data(), c.largest.size());
        float value = 0;
        // Asks for one sample, even where the case holds more bytes than that, as for 0x8015.
        decode_samples(c.code, 1, false, std::endian::native, in, &value);
        sfclose(in);
        // Stops the test here if there is no value, since the next line dereferences it.
        ASSERT_TRUE(full_scale_of(c.code).has_value());
        // Exact equality: where the largest code does not fit a float, both sides must round
        // alike.
        EXPECT_EQ(*full_scale_of(c.code), value);
    }
    for (const std::uint16_t code : {0x8048, 0x8058, 0x9058, 0x8080, 0x9080}) {
        EXPECT_FALSE(full_scale_of(code).has_value()) << code;
    }
}

}  // namespace
