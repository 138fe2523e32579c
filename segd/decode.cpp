// Screening of SEG-D data format codes and conversion of the nine demultiplexed sample formats into
// 32-bit floats, in the host's byte order or big-endian.
//
// Every format converts its samples in steps of eight or sixteen, one sample to a vector lane. A trace
// whose sample bytes are all at hand in the stream's buffer is converted in place; otherwise its bytes are
// gathered one at a time into a small chunk that goes through the same conversion loop, so that both
// paths agree bit for bit.
#include "segd/decode.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "par/par.hpp"

namespace {

// The conversions rely on IEEE arithmetic: conversions to float round to nearest even, give infinities on
// overflow and subnormals on underflow.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// Every conversion runs in steps of eight or sixteen samples held in the lanes of these vectors. Vectors
// are loaded and stored with memcpy, never through cast pointers; a cast between two vector types of one
// size reinterprets the bits. Vectors are passed only by reference and only to always-inlined helpers, so
// that none crosses a call between code built for different instruction sets.
constexpr std::size_t lanes = 8;
using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u8x32 = std::uint8_t __attribute__((vector_size(32)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));
using i16x16 = std::int16_t __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using i32x16 = std::int32_t __attribute__((vector_size(64)));
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using f32x8 = float __attribute__((vector_size(32)));
using i64x8 = std::int64_t __attribute__((vector_size(64)));
using f64x8 = double __attribute__((vector_size(64)));

constexpr bool little_endian_host = std::endian::native == std::endian::little;

#define VECTOR_HELPER [[gnu::always_inline]] inline

// Sixteen bytes, each in a 16-bit lane.
VECTOR_HELPER void load_bytes(const unsigned char* p, i16x16& fields) {
    u8x16 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    fields = __builtin_convertvector(bytes, i16x16);
}

// Sixteen big-endian 16-bit fields from 32 bytes.
VECTOR_HELPER void load_be16(const unsigned char* p, i16x16& fields) {
    u16x16 words;
    std::memcpy(&words, p, sizeof words);
    if constexpr (little_endian_host) words = words << 8 | words >> 8;
    fields = (i16x16)words;
}

// Eight 32-bit lanes built from the first 32 bytes at p by Layout::source(lane, rank), the index of the
// byte that goes to the given place of the lane, rank 0 being its high byte.
template <class Layout, std::size_t... byte>
VECTOR_HELPER void gather_lanes(const unsigned char* p, u32x8& fields, std::index_sequence<byte...>) {
    constexpr auto rank = [](std::size_t i) { return little_endian_host ? 3 - i % 4 : i % 4; };
    u8x32 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    fields = (u32x8)__builtin_shufflevector(bytes, bytes, Layout::source(byte / 4, rank(byte))...);
}
template <class Layout>
VECTOR_HELPER void gather_lanes(const unsigned char* p, u32x8& fields) {
    gather_lanes<Layout>(p, fields, std::make_index_sequence<32>{});
}

// Reverses the four bytes of every lane: one byte shuffle.
VECTOR_HELPER void swap_bytes(u32x8& fields) {
    const u8x32 bytes = (u8x32)fields;
    fields =
        (u32x8)__builtin_shufflevector(bytes, bytes, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19,
                                       18, 17, 16, 23, 22, 21, 20, 27, 26, 25, 24, 31, 30, 29, 28);
}

// Eight big-endian 32-bit fields from 32 bytes.
VECTOR_HELPER void load_be32(const unsigned char* p, u32x8& fields) {
    std::memcpy(&fields, p, sizeof fields);
    if constexpr (little_endian_host) swap_bytes(fields);
}

// Eight floats in the host's byte order, or swapped into the other one: the swap costs one shuffle of a
// vector already in a register, where a pass of its own over the trace would read and write it again.
template <bool swapped>
VECTOR_HELPER void store(float* out, const f32x8& values) {
    u32x8 bits = (u32x8)values;
    if constexpr (swapped) swap_bytes(bits);
    std::memcpy(out, &bits, sizeof bits);
}

// m x 2^e for exponents in the normal float range, the power of two built from its bits. The mantissas
// of the formats that use it have at most 16 bits and their scales lie well inside the float range, so
// the product is exact and needs no rounding.
template <bool swapped>
VECTOR_HELPER void store_scaled(float* out, const i32x8& m, const i32x8& e) {
    store<swapped>(out, __builtin_convertvector(m, f32x8) * (f32x8)((e + 127) << 23));
}

// The same for sixteen mantissas and exponents held in 16 bits. Widening all sixteen at once compiles to
// far better code than widening eight.
template <bool swapped>
VECTOR_HELPER void store_scaled(float* out, const i16x16& m, const i16x16& e) {
    const i32x16 wide_m = __builtin_convertvector(m, i32x16), wide_e = __builtin_convertvector(e, i32x16);
    store_scaled<swapped>(out, __builtin_shufflevector(wide_m, wide_m, 0, 1, 2, 3, 4, 5, 6, 7),
                          __builtin_shufflevector(wide_e, wide_e, 0, 1, 2, 3, 4, 5, 6, 7));
    store_scaled<swapped>(out + lanes, __builtin_shufflevector(wide_m, wide_m, 8, 9, 10, 11, 12, 13, 14, 15),
                          __builtin_shufflevector(wide_e, wide_e, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Formats 8015, 8022 and 8024 record negative mantissas in one's complement, except in records of the
// Sercel layouts, which use two's complement. Given the two's complement reading m, the one's complement
// value is m + 1 for every negative m; ones_mask is -1 for one's complement and 0 for two's.
template <class Mantissas>
VECTOR_HELPER void ones_complement_fix(Mantissas& m, int ones_mask) {
    m -= (m < 0) & static_cast<std::remove_cvref_t<decltype(m[0])>>(ones_mask);
}

// Sign and magnitude: the magnitude is negated where the sign mask is -1, so that a zero magnitude gives
// +0.0 whatever its sign bit.
template <class Magnitudes>
VECTOR_HELPER void apply_sign(Magnitudes& magnitude, const Magnitudes& sign_mask) {
    magnitude = (magnitude ^ sign_mask) - sign_mask;
}

struct sample_format {
    std::uint16_t code;
    int unit_bytes;    // bytes of one decoding unit
    int unit_samples;  // samples of one decoding unit
};

// The bytes that count samples take: whole decoding units, the last one possibly in part.
constexpr std::int64_t sample_bytes(const sample_format& format, std::int64_t count) {
    return (count + format.unit_samples - 1) / format.unit_samples * format.unit_bytes;
}

// Each format: its code, the decoding unit (bytes and samples), the samples of one step, the bytes a step
// may read (at least those it converts, at most twice as many), and the step.

// 8015, 20-bit binary: groups of four samples in 10 bytes, a 16-bit word of four 4-bit exponents (first
// sample in the high nibble) and four 16-bit mantissas; value m x 2^(e - 15). A step is two groups.
struct binary_20 {
    static constexpr std::uint16_t code = 0x8015;
    static constexpr int unit_bytes = 10, unit_samples = 4, step_samples = 8, read_bytes = 32;
    // Each lane holds the two bytes of its sample's mantissa above the byte with its exponent.
    static constexpr std::size_t source(std::size_t lane, std::size_t rank) {
        const std::size_t group = 10 * (lane / 4), sample = lane % 4;
        return rank < 2 ? group + 2 + 2 * sample + rank : group + sample / 2;
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        u32x8 u;
        gather_lanes<binary_20>(p, u);
        i32x8 m = (i32x8)u >> 16;
        ones_complement_fix(m, ones_mask);
        // The exponent of the first and third sample of a group is the high nibble of its byte.
        store_scaled<swapped>(out, m, ((i32x8)u >> i32x8{12, 8, 12, 8, 12, 8, 12, 8} & 15) - 15);
    }
};

// 8022, 8-bit quaternary exponent: bit 7 sign, bits 4-6 exponent c, bits 0-3 mantissa; value
// m x 2^(2c - 4).
struct quaternary_8 {
    static constexpr std::uint16_t code = 0x8022;
    static constexpr int unit_bytes = 1, unit_samples = 1, step_samples = 16, read_bytes = 16;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        i16x16 b;
        load_bytes(p, b);
        i16x16 m = (b & 15) - (b >> 3 & 16);
        ones_complement_fix(m, ones_mask);
        store_scaled<swapped>(out, m, (b >> 4 & 7) * 2 - 4);
    }
};

// 8024, 16-bit quaternary exponent: bit 15 sign, bits 12-14 exponent c, bits 0-11 mantissa; value
// m x 2^(2c - 12).
struct quaternary_16 {
    static constexpr std::uint16_t code = 0x8024;
    static constexpr int unit_bytes = 2, unit_samples = 1, step_samples = 16, read_bytes = 32;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        i16x16 w;
        load_be16(p, w);
        i16x16 m = (w & 0xFFF) - (w >> 3 & 0x1000);
        ones_complement_fix(m, ones_mask);
        store_scaled<swapped>(out, m, (w >> 12 & 7) * 2 - 12);
    }
};

// 8036: 24-bit two's complement integers, every one exact in a float.
struct integer_24 {
    static constexpr std::uint16_t code = 0x8036;
    static constexpr int unit_bytes = 3, unit_samples = 1, step_samples = 8, read_bytes = 32;
    // The three bytes of each field go to the three high bytes of its lane; an arithmetic shift brings
    // them down with their sign.
    static constexpr std::size_t source(std::size_t lane, std::size_t rank) {
        return 3 * lane + std::min<std::size_t>(rank, 2);
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x8 u;
        gather_lanes<integer_24>(p, u);
        store<swapped>(out, __builtin_convertvector((i32x8)u >> 8, f32x8));
    }
};

// 8038: 32-bit two's complement integers, rounded to the nearest float.
struct integer_32 {
    static constexpr std::uint16_t code = 0x8038;
    static constexpr int unit_bytes = 4, unit_samples = 1, step_samples = 8, read_bytes = 32;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x8 u;
        load_be32(p, u);
        store<swapped>(out, __builtin_convertvector((i32x8)u, f32x8));
    }
};

// 8042, 8-bit hexadecimal exponent: bit 7 sign, bits 5-6 exponent c, bits 0-4 mantissa; value
// +-q x 2^(4c - 5).
struct hexadecimal_8 {
    static constexpr std::uint16_t code = 0x8042;
    static constexpr int unit_bytes = 1, unit_samples = 1, step_samples = 16, read_bytes = 16;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        i16x16 b;
        load_bytes(p, b);
        i16x16 m = b & 31;
        apply_sign(m, -(b >> 7));
        store_scaled<swapped>(out, m, (b >> 5 & 3) * 4 - 5);
    }
};

// 8044, 16-bit hexadecimal exponent: bit 15 sign, bits 13-14 exponent c, bits 0-12 mantissa; value
// +-q x 2^(4c - 13).
struct hexadecimal_16 {
    static constexpr std::uint16_t code = 0x8044;
    static constexpr int unit_bytes = 2, unit_samples = 1, step_samples = 16, read_bytes = 32;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        i16x16 w;
        load_be16(p, w);
        i16x16 m = w & 0x1FFF;
        apply_sign(m, w >> 15);
        store_scaled<swapped>(out, m, (w >> 13 & 3) * 4 - 13);
    }
};

// 8048, hexadecimal floating point: bit 31 sign, bits 24-30 exponent x (excess 64, base 16), bits 0-23
// fraction f; value +-f x 2^(4x - 280). The product is exact in double precision (24 bits, exponents
// -280 to 228) and rounded once to float, which gives infinities and subnormals where they fall due.
struct hexadecimal_32 {
    static constexpr std::uint16_t code = 0x8048;
    static constexpr int unit_bytes = 4, unit_samples = 1, step_samples = 8, read_bytes = 32;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x8 u;
        load_be32(p, u);
        i32x8 f = (i32x8)(u & 0xFFFFFFu);
        apply_sign(f, (i32x8)u >> 31);
        const i32x8 biased_exponent = (i32x8)(u >> 24 & 127u) * 4 + (1023 - 280);
        const f64x8 scale = (f64x8)(__builtin_convertvector(biased_exponent, i64x8) << 52);
        // A negative value too small for a float rounds to -0.0; adding +0.0 makes it +0.0 and changes
        // nothing else.
        store<swapped>(out, __builtin_convertvector(__builtin_convertvector(f, f64x8) * scale, f32x8) + 0.0f);
    }
};

// 8058, IEEE single precision. Read as +-(f + 2^23) x 2^(e - 150), every bit pattern keeps its value
// except two: exponent 255 (infinities and not-a-numbers) reads as at least 2^128, an infinity of its
// sign, and a negative zero reads as +0.0.
struct ieee_32 {
    static constexpr std::uint16_t code = 0x8058;
    static constexpr int unit_bytes = 4, unit_samples = 1, step_samples = 8, read_bytes = 32;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x8 u;
        load_be32(p, u);
        const i32x8 not_a_number = (i32x8)(u & 0x7FFFFFFFu) > 0x7F800000;
        u &= ~((u32x8)not_a_number & 0x007FFFFFu);
        u &= ~(u32x8)(u == 0x80000000u);
        store<swapped>(out, (f32x8)u);
    }
};

#undef VECTOR_HELPER

// Converts count samples; in holds exactly their bytes (for a part group of 0x8015, the whole group).
// swapped stores them in the byte order other than the host's.
template <class Format, bool swapped>
[[gnu::always_inline]] inline void convert_steps(const unsigned char* in, std::size_t count, int ones_mask,
                                                 float* out) {
    constexpr std::size_t step_samples = Format::step_samples;
    constexpr std::size_t step_bytes = step_samples * Format::unit_bytes / Format::unit_samples;
    // A step reads at most twice the bytes it converts, so that at most two steps are left for the tail.
    static_assert(Format::read_bytes >= step_bytes && Format::read_bytes <= 2 * step_bytes);
    const std::size_t bytes = sample_bytes({Format::code, Format::unit_bytes, Format::unit_samples}, count);
    // The steps whose reads stay within the trace's bytes.
    const std::size_t whole_steps =
        bytes < Format::read_bytes
            ? 0
            : std::min(count / step_samples, (bytes - Format::read_bytes) / step_bytes + 1);
    for (std::size_t step = 0; step < whole_steps; ++step) {
        Format::template step<swapped>(in + step * step_bytes, ones_mask, out + step * step_samples);
    }
    const std::size_t done = whole_steps * step_samples, offset = whole_steps * step_bytes;
    if (done == count) return;
    // The last samples go through buffers padded with zeros, so that no step reads or writes past the trace.
    unsigned char tail_in[step_bytes + Format::read_bytes] = {};
    float tail_out[2 * step_samples];
    std::copy(in + offset, in + bytes, tail_in);
    for (std::size_t step = 0; step * step_samples < count - done; ++step) {
        Format::template step<swapped>(tail_in + step * step_bytes, ones_mask,
                                       tail_out + step * step_samples);
    }
    // Copied as bytes: swapped floats need not be valid values, and a copy as floats may quieten a NaN.
    std::memcpy(out + done, tail_out, sizeof(float) * (count - done));
}

// The known formats: a table of their units for the counts, and the dispatch to their conversion loops.
template <class... Formats>
struct format_list {
    static constexpr sample_format table[] = {{Formats::code, Formats::unit_bytes, Formats::unit_samples}...};

    template <bool swapped>
    [[gnu::always_inline]] static void convert(std::uint16_t code, const unsigned char* in, std::size_t count,
                                               int ones_mask, float* out) {
        ((code == Formats::code ? convert_steps<Formats, swapped>(in, count, ones_mask, out) : void()), ...);
    }
};

using known_formats = format_list<binary_20, quaternary_8, quaternary_16, integer_24, integer_32,
                                  hexadecimal_8, hexadecimal_16, hexadecimal_32, ieee_32>;

// Where the processor has AVX2, the conversion loops run in a copy built for it (twice the vector width),
// chosen once when the program is loaded.
#if defined(__x86_64__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
void convert_samples(const sample_format& format, const unsigned char* in, std::size_t count,
                     bool twos_complement, std::endian order, float* out) {
    const int ones_mask = twos_complement ? 0 : -1;
    if (order == std::endian::native) {
        known_formats::convert<false>(format.code, in, count, ones_mask, out);
    } else {
        known_formats::convert<true>(format.code, in, count, ones_mask, out);
    }
}

const sample_format* find_format(std::uint16_t code) {
    for (const sample_format& format : known_formats::table) {
        if (format.code == code) return &format;
    }
    return nullptr;
}

// Converts count samples into out, in place when the stream has all their bytes at hand, else through a
// chunk filled byte by byte, where bytes past the end of the input read as 0xFF.
void read_samples(const sample_format& format, std::size_t count, bool twos_complement, std::endian order,
                  byte_stream* in, float* out) {
    const std::size_t bytes = sample_bytes(format, count);
    if (const unsigned char* run = sfreserve(in, bytes)) {
        convert_samples(format, run, count, twos_complement, order, out);
        // A mapped file that shrank while the trace was read now holds 0xFF for the bytes it lost.
        if (sfeof(in)) convert_samples(format, run, count, twos_complement, order, out);
        return;
    }
    // 60 bytes are whole units of every format.
    constexpr std::size_t chunk_bytes = 60 * 64;
    unsigned char chunk[chunk_bytes];
    const std::size_t chunk_samples = chunk_bytes / format.unit_bytes * format.unit_samples;
    for (std::size_t done = 0; done < count; done += chunk_samples) {
        const std::size_t samples = std::min(chunk_samples, count - done);
        const std::size_t fill = sample_bytes(format, samples);
        for (std::size_t i = 0; i < fill; ++i) chunk[i] = static_cast<unsigned char>(sfgetc(in));
        convert_samples(format, chunk, samples, twos_complement, order, out + done);
    }
}

// Consumes count bytes, or what is left of the input when that is less.
void skip_bytes(byte_stream* in, std::int64_t count) {
    constexpr std::int64_t step = 1 << 16;
    while (count > 0) {
        const std::int64_t bytes = std::min(count, step);
        if (!sfreserve(in, bytes)) break;
        count -= bytes;
    }
    for (; count > 0; --count) {
        if (sfgetc(in) < 0) return;
    }
}

struct screened_code {
    std::uint16_t code;
    const char* message;
};

constexpr screened_code rejected_codes[] = {
    {0x0000, "Format 0000 illegal, do not use"},
    {0x0015, "Format 0015 (20 bit binary multiplexed) not yet implemented"},
    {0x0022, "Format 0022 (8 bit quaternary multiplexed) not yet implemented"},
    {0x0024, "Format 0024 (16 bit quaternary multiplexed) not yet implemented"},
    {0x0036, "Format 0036 (24 bit 2's compliment integer multiplexed) not yet implemented"},
    {0x0038, "Format 0038 (32 bit 2's compliment integer multiplexed) not yet implemented"},
    {0x0042, "Format 0042 (8 bit hexadecimal multiplexed) not yet implemented"},
    {0x0044, "Format 0044 (16 bit hexadecimal multiplexed) not yet implemented"},
    {0x0048, "Format 0048 (32 bit hexadecimal multiplexed) not yet implemented"},
    {0x0058, "Format 0058 (32 bit IEEE multiplexed) not yet implemented"},
    {0x0200, "Format 0200 illegal, do not use"},
};

[[noreturn]] void unknown_format(std::uint16_t format_code) {
    err("Data format code: %04x not recognized", format_code);
}

const sample_format& known_format(std::uint16_t format_code) {
    const sample_format* format = find_format(format_code);
    if (!format) unknown_format(format_code);
    return *format;
}

}  // namespace

void screen_format_code(std::uint16_t format_code) {
    // Bit 15 marks the demultiplexed formats; which of them are known is settled at decoding.
    if (format_code & 0x8000) return;
    for (const screened_code& rejected : rejected_codes) {
        if (rejected.code == format_code) err("%s", rejected.message);
    }
    unknown_format(format_code);
}

sample_unit sample_unit_of(std::uint16_t format_code) {
    const sample_format& format = known_format(format_code);
    return {.bytes = format.unit_bytes, .samples = format.unit_samples};
}

void decode_samples(std::uint16_t format_code, int count, bool twos_complement, std::endian sample_order,
                    byte_stream* in, float* samples) {
    const sample_format& format = known_format(format_code);
    if (count > 0) read_samples(format, count, twos_complement, sample_order, in, samples);
}

void skip_samples(std::uint16_t format_code, std::int64_t recorded, int decoded, byte_stream* in) {
    if (recorded <= decoded) return;  // the usual trace: a record holds it all
    const sample_format& format = known_format(format_code);
    skip_bytes(in, sample_bytes(format, recorded) - sample_bytes(format, decoded));
}
