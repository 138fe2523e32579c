// The sample decoders on arbitrary bytes: every format (or a code drawn from the input), both input modes,
// any nominal count, block length, extension count and Sercel flag, from a memory or a file stream, each
// trace settled by the sample-count rule as the trace loop settles it. Beyond memory safety it checks what
// the rule and the decoder promise: the count kept and where the stream is left,
// and that a trace cut short by the end of the input decodes as if the missing bytes were 0xFF.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "app/sample_count.hpp"
#include "app/trace_record.hpp"
#include "fuzz/harness.hpp"
#include "segd/decode.hpp"

namespace {

// The decoding units of the known formats: bytes and samples.
struct format_unit {
    std::uint16_t code;
    int bytes;
    int samples;
};
constexpr format_unit units[] = {{0x8015, 10, 4}, {0x8022, 1, 1}, {0x8024, 2, 1}, {0x8036, 3, 1},
                                 {0x8038, 4, 1},  {0x8042, 1, 1}, {0x8044, 2, 1}, {0x8048, 4, 1},
                                 {0x8058, 4, 1},  {0x8080, 8, 1}, {0x9036, 3, 1}, {0x9038, 4, 1},
                                 {0x9058, 4, 1},  {0x9080, 8, 1}};

std::int64_t sample_bytes(const format_unit& unit, std::int64_t count) {
    return (count + unit.samples - 1) / unit.samples * unit.bytes;
}

const format_unit* find_unit(std::uint16_t code) {
    for (const format_unit& unit : units) {
        if (unit.code == code) return &unit;
    }
    return nullptr;
}

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// The room a trace's samples are decoded into.
struct decoded_trace {
    float samples[max_trace_samples];
};

struct decode_result {
    int status = 0;  // 1 when the decoder ended the run
    trace_extent extent{};
    std::int64_t position = 0;  // of the stream afterwards
};

// Decodes from a stream over exactly these bytes, which sits in a block of its own size so that any read
// past the trace is a heap overflow.
decode_result decode(const fuzz_input::decode_call& call, std::uint16_t code, fuzz_input::byte_span samples,
                     decoded_trace& out) {
    static const memory_file file = make_memory_file("samples");
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[samples.size()]);
    std::copy(samples.begin(), samples.end(), copy.get());
    byte_stream* in = nullptr;
    if (call.flags & fuzz_input::descriptor_stream) {
        fill(file, copy.get(), samples.size());
        in = sfopen(file.path.c_str());
    } else {
        in = sfnew_memory(copy.get(), samples.size());
    }
    if (!in) std::abort();

    decode_result result;
    // A trace taken as the trace loop takes it: its extent, its samples, the rest of it skipped.
    const std::optional<int> block_length =
        call.flags & fuzz_input::block_mode
            ? std::optional<int>(fuzz_input::scaled_be24(call.block_length, call.flags))
            : std::nullopt;
    result.status = until_run_ends([&] {
        if (call.flags & fuzz_input::use_code) screen_format_code(code);
        const trace_extent extent =
            settle_trace_extent(fuzz_input::scaled_be24(call.nominal_count, call.flags), block_length,
                                call.extensions, sample_unit_of(code), 1);
        decode_samples(code, extent.kept, call.flags & fuzz_input::sercel, std::endian::native, in,
                       out.samples);
        skip_samples(code, extent.recorded, extent.kept, in);
        result.extent = extent;
    });
    result.position = sftell(in);
    sfclose(in);
    return result;
}

decoded_trace decoded, padded;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < fuzz_input::decode_call_bytes) return 0;
    fuzz_input::decode_call call;
    std::memcpy(&call, data, sizeof call);
    const fuzz_input::byte_span samples(data + sizeof call, size - sizeof call);
    const std::uint16_t code = call.flags & fuzz_input::use_code
                                   ? call.code[0] << 8 | call.code[1]
                                   : units[call.code[1] % std::size(units)].code;

    const decode_result result = decode(call, code, samples, decoded);
    if (result.status != 0) return 0;  // a code the decoders reject
    const format_unit& unit = *find_unit(code);

    const int kept = result.extent.kept;
    check(kept >= 0 && kept <= static_cast<int>(max_trace_samples));
    check(kept == std::min<std::int64_t>(result.extent.recorded, max_trace_samples));
    // The stream is left after the trace's last sample byte, or at the end of the input. In stream mode the
    // trace has its nominal count, in block mode the count its block holds, kept or not.
    const std::int64_t nominal = std::max(0, fuzz_input::scaled_be24(call.nominal_count, call.flags));
    const std::int64_t block_samples =
        (std::int64_t{fuzz_input::scaled_be24(call.block_length, call.flags)} - 20 - 32 * call.extensions) *
        unit.samples / unit.bytes;
    const std::int64_t recorded =
        call.flags & fuzz_input::block_mode ? std::max<std::int64_t>(block_samples, 0) : nominal;
    check(result.extent.recorded == recorded);
    const auto available = static_cast<std::int64_t>(samples.size());
    check(result.position == std::min(sample_bytes(unit, recorded), available));

    const std::int64_t kept_bytes = sample_bytes(unit, kept);
    if (kept_bytes > available) {
        fuzz_input::bytes whole(samples.begin(), samples.end());
        whole.resize(static_cast<std::size_t>(kept_bytes), 0xFF);
        const decode_result again = decode(call, code, whole, padded);
        check(again.extent.kept == kept);
        check(std::memcmp(decoded.samples, padded.samples, sizeof(float) * kept) == 0);
    }
    return 0;
}
