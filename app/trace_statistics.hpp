// Quality-control statistics of a trace's samples (qc=1), taken from the samples as they are committed,
// while they are still in the cache the decoder left them in: no pass of their own over memory.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

struct trace_statistics {
    // Over the finite samples that the input held.
    double rms = 0;
    double peak = 0;  // the largest magnitude
    double mean = 0;
    std::int64_t nonfinite = 0;  // infinite and not-a-number samples among those held
    bool dead = false;           // every sample held has one value (a trace of none is not dead)
    std::int64_t clipped = 0;    // finite samples at or beyond the format's full scale
    std::int64_t cut = 0;        // samples the input did not hold: the last ones of the trace
};

// The statistics of `count` samples stored in `order`, of which the last `cut` are missing from the input
// and left out of the others. full_scale: the largest magnitude of the trace's format, after any gain;
// none for the floating-point formats, whose samples cannot clip.
trace_statistics statistics_of(const float* samples, std::int64_t count, std::int64_t cut, std::endian order,
                               std::optional<float> full_scale);
