// The sources of a trace's sample count, in their order of precedence.
#include "app/sample_count.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "app/trace_record.hpp"
#include "par/par.hpp"

namespace {

// Three decimal digits whose four bits are all set read as 15 * 100 + 15 * 10 + 15 = 1665. Digits
// from 0 to 9 reach at most 999, so no real record length can equal it.
constexpr int all_ones_3_digits = 1665;

}  // namespace

int block_1_samples(int record_length, int base_scan_interval) {
    if (record_length == all_ones_3_digits || base_scan_interval == 0) return 0;
    // A unit of 102.4 ms is 1638.4 sixteenths, written as 16384 / 10 to stay in integers. R = 10
    // at an interval of 32 gives 163840 / 320 + 1 = 513; the 1 counts the sample at time zero.
    return record_length * 2 * 8192 / (base_scan_interval * 10) + 1;
}

int block_2_samples(int record_length, int extended_record_length_ms, int base_scan_interval) {
    // The reverse of the test in block_1_samples, so for one record length at most one of the two
    // gives a count.
    if (record_length != all_ones_3_digits || base_scan_interval == 0) return 0;
    // 16 sixteenths of a millisecond make one.
    return extended_record_length_ms * 16 / base_scan_interval + 1;
}

int sn358_samples(int record_length_tenths, int base_scan_interval) {
    if (base_scan_interval == 0) return 0;
    // 1600 sixteenths of a millisecond make a tenth of a second.
    return record_length_tenths * 1600 / base_scan_interval + 1;
}

int shot_samples(int block_1, int header_count) {
    return header_count != 0 ? header_count : block_1;
}

sample_count start_shot(int shot_samples) {
    return {.shot = shot_samples, .running = shot_samples};
}

// Three outcomes: a count from the set's own duration, a count scaled from the shot's, or nullopt
// when only the running count can tell, which changes from trace to trace. Scaling works on the
// gaps between samples: 1001 samples with S = 2 become 1000 * 4 + 1 = 4001. With subscans but no
// shot count the result is 0, which trace_samples passes over.
std::optional<int> channel_set_samples(int shot_samples, const segd_channel_set_header& csh,
                                       int base_scan_interval) {
    const int subscans = hi4(csh.sample_channel_gain);
    std::int64_t samples = 0;
    if (base_scan_interval != 0 && csh.end_time != 0) {
        const std::int64_t duration = std::int64_t{csh.end_time} - csh.start_time;  // units of 2 ms
        // The 2 turns the duration into milliseconds and the 16 into sixteenths. A duration of
        // 1000 units with S = 1 at an interval of 32 gives 1000 * 2 * 32 / 32 + 1 = 2001.
        samples = duration * 2 * (16 << subscans) / base_scan_interval + 1;
    } else if (subscans == 0) {
        return std::nullopt;
    } else if (shot_samples > 0) {
        // Scaling the running count instead would compound from trace to trace.
        samples = ((std::int64_t{shot_samples} - 1) << subscans) + 1;
    }
    return static_cast<int>(std::clamp<std::int64_t>(samples, INT_MIN, INT_MAX));
}

int channel_set_samples(const sample_count& count, const segd_channel_set_header& csh,
                        int base_scan_interval) {
    return channel_set_samples(count.shot, csh, base_scan_interval).value_or(count.running);
}

int trace_samples(const sample_count& count, int ns, int extension, int channel_set) {
    for (const int source : {ns, extension, channel_set}) {
        if (source != 0) return source;
    }
    return count.running;
}

void trace_decoded(sample_count& count, int decoded) {
    // count.shot stays as it was, so channel sets with subscans keep scaling from the shot's own
    // count.
    count.running = decoded;
}

trace_extent settle_trace_extent(int nominal, const std::optional<int>& block_length, int extensions,
                                 sample_unit unit, int trace_number, int limit) {
    std::int64_t recorded = nominal;
    if (block_length) {
        // With two extensions a block of 4084 bytes leaves 4084 - 20 - 64 = 4000 for samples,
        // which is 1000 samples if a unit is one sample in 4 bytes.
        const std::int64_t sample_area = std::int64_t{*block_length} - 20 - std::int64_t{32} * extensions;
        recorded = sample_area * unit.samples / unit.bytes;
    }
    // A block shorter than its own headers gives a negative area, which counts as no samples.
    recorded = std::max<std::int64_t>(recorded, 0);
    const int kept = static_cast<int>(std::min<std::int64_t>(recorded, limit));
    // Compared after the block and the limit have both had their say, so one warning covers either
    // cause.
    if (kept != nominal) {
        warn("Tape read length for trace %d inconsistent with trace length computed from header(s)\n",
             trace_number);
    }
    return {.recorded = recorded, .kept = kept};
}
