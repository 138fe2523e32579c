// Conversion rate of every sample format for one 4000-sample trace from a memory stream, in bytes of
// input per second, with the samples stored in native and in big-endian order (trace records, SEG-Y),
// beside memcpy of the same bytes as the ceiling to compare with.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "segd/decode.hpp"

namespace {

// Registers three benchmarks for each row of a format table, two that decode and one that copies,
// and hands them to Google Benchmark to run. Each builds its own input from the row's byte count
// before the timed loop, so generating it costs no measured time. All three report input bytes,
// which makes their rates comparable within a row.
constexpr int trace_samples = 4000;

struct format {
    std::uint16_t code;
    std::size_t trace_bytes;
};

// Sizes follow from the bytes per sample; 0x8015 packs four samples into 10 bytes, so its trace
// takes 4000 / 4 * 10 = 10000 bytes.
constexpr format formats[] = {
    {0x8015, trace_samples / 4 * 10}, {0x8022, trace_samples},     {0x8024, 2 * trace_samples},
    {0x8036, 3 * trace_samples},      {0x8038, 4 * trace_samples}, {0x8042, trace_samples},
    {0x8044, 2 * trace_samples},      {0x8048, 4 * trace_samples}, {0x8058, 4 * trace_samples},
    {0x8080, 8 * trace_samples},      {0x9036, 3 * trace_samples}, {0x9038, 4 * trace_samples},
    {0x9058, 4 * trace_samples},      {0x9080, 8 * trace_samples},
};

// The size is also the seed, so decoding and copying a format work on identical bytes in every
// run.
std::vector<unsigned char> random_trace(std::size_t size) {
    std::mt19937 generator(size);
    std::vector<unsigned char> trace(size);
    for (auto& b : trace) b = static_cast<unsigned char>(generator());
    return trace;
}

void decode(benchmark::State& state, format f, std::endian order) {
    const std::vector<unsigned char> trace = random_trace(f.trace_bytes);
    byte_stream* in = sfnew_memory(trace.data(), trace.size());
    const auto samples = std::make_unique<float[]>(trace_samples);
    for (auto _ : state) {
        // Each pass reads the stream onward, so it must be rewound or the next pass would start at
        // the end of the data.
        sfseek(in, 0);
        decode_samples(f.code, trace_samples, false, order, in, samples.get());
        // Together with the clobber below, this keeps the compiler from dropping stores into a
        // buffer that nothing reads.
        benchmark::DoNotOptimize(samples.get());
        benchmark::ClobberMemory();
    }
    // Counts encoded bytes, not the 16000 bytes of floats produced.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.trace_bytes));
    sfclose(in);
}

void copy(benchmark::State& state, format f) {
    const std::vector<unsigned char> trace = random_trace(f.trace_bytes);
    std::vector<unsigned char> target(f.trace_bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), trace.data(), trace.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.trace_bytes));
}

}  // namespace

int main(int argc, char** argv) {
    for (const format& f : formats) {
        // The longest name, "decode_big_endian/" and four hex digits, needs 23 bytes with its
        // terminator.
        char name[32];
        std::snprintf(name, sizeof name, "decode/%04x", f.code);
        benchmark::RegisterBenchmark(name, decode, f, std::endian::native);
        std::snprintf(name, sizeof name, "decode_big_endian/%04x", f.code);
        benchmark::RegisterBenchmark(name, decode, f, std::endian::big);
        std::snprintf(name, sizeof name, "memcpy/%04x", f.code);
        benchmark::RegisterBenchmark(name, copy, f);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
    // nothing is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
