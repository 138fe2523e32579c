// Screening of SEG-D data format codes and conversion of the demultiplexed sample formats (the nine of
// every revision, Revision 3's 8080 and the little-endian formats of Revision 3.1) into 32-bit floats, in
// the host's byte order or big-endian.
//
// Every format converts its samples in steps of sixteen or thirty-two, one sample to a vector lane, in a
// build of the loops for the processor's widest vectors (chosen at the first decoding, or forced by
// VARNOCK_CPU); the formats
// of one byte a sample go by table lookups where the processor has them. A trace whose sample bytes are all
// at hand in the stream (its buffer, or the mapped file) is converted in place; otherwise its bytes are
// gathered one at a time into a small chunk that goes through the same conversion, so that both paths
// agree bit for bit.
#include "segd/decode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "par/par.hpp"

#if defined(__x86_64__) && defined(__ELF__)
#include <immintrin.h>
#endif

namespace {

// The conversions rely on IEEE arithmetic: conversions to float round to nearest even, give infinities on
// overflow and subnormals on underflow.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// Every conversion runs in steps of sixteen samples held in the lanes of these vectors: one register of
// 512 bits where the processor has them, two or four narrower ones elsewhere. Vectors are loaded and stored
// with memcpy, never through cast pointers; a cast between two vector types of one size reinterprets the
// bits. Vectors are passed only by reference and only to always-inlined helpers, so that none crosses a
// call between code built for different instruction sets.
constexpr std::size_t lanes = 16;
using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u8x32 = std::uint8_t __attribute__((vector_size(32)));
using u8x64 = std::uint8_t __attribute__((vector_size(64)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));
using i16x16 = std::int16_t __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using f32x8 = float __attribute__((vector_size(32)));
using i32x16 = std::int32_t __attribute__((vector_size(64)));
using u32x16 = std::uint32_t __attribute__((vector_size(64)));
using f32x16 = float __attribute__((vector_size(64)));
using i64x8 = std::int64_t __attribute__((vector_size(64)));
using u64x8 = std::uint64_t __attribute__((vector_size(64)));
using f64x8 = double __attribute__((vector_size(64)));

constexpr bool little_endian_host = std::endian::native == std::endian::little;

#define VECTOR_HELPER [[gnu::always_inline]] inline

// Sixteen bytes, each in a 32-bit lane.
VECTOR_HELPER void load_bytes(const unsigned char* p, i32x16& fields) {
    u8x16 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    // Through 16 bits: a direct widening compiles to a byte at a time.
    fields = __builtin_convertvector(__builtin_convertvector(bytes, i16x16), i32x16);
}

// Thirty-two big-endian 16-bit fields from 64 bytes, the even ones and the odd ones, each sign-extended
// into a 32-bit lane: one byte shuffle within each 128 bits puts a field in both halves of its lane, and
// an arithmetic shift keeps the high one; a widening conversion compiles to several instructions.
template <std::size_t... byte>
VECTOR_HELPER void load_be16_pairs(const unsigned char* p, i32x16& even, i32x16& odd,
                                   std::index_sequence<byte...>) {
    // Byte i of the vector is the byte of rank i % 2 (0 the high one) of the field in lane i / 4.
    constexpr auto source = [](std::size_t i, std::size_t field) {
        const std::size_t rank = little_endian_host ? 1 - i % 2 : i % 2;
        return i / 4 * 4 + 2 * field + rank;
    };
    u8x64 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    even = (i32x16)__builtin_shufflevector(bytes, bytes, source(byte, 0)...) >> 16;
    odd = (i32x16)__builtin_shufflevector(bytes, bytes, source(byte, 1)...) >> 16;
}
VECTOR_HELPER void load_be16_pairs(const unsigned char* p, i32x16& even, i32x16& odd) {
    load_be16_pairs(p, even, odd, std::make_index_sequence<64>{});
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
// Sixteen lanes: eight from p and eight from the bytes that follow the units of the first eight.
template <class Layout>
VECTOR_HELPER void gather_lanes(const unsigned char* p, u32x16& fields) {
    constexpr std::size_t half_bytes = lanes / 2 * Layout::unit_bytes / Layout::unit_samples;
    u32x8 low, high;
    gather_lanes<Layout>(p, low, std::make_index_sequence<32>{});
    gather_lanes<Layout>(p + half_bytes, high, std::make_index_sequence<32>{});
    fields = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Reverses the four bytes of every lane: one byte shuffle.
template <std::size_t... byte>
VECTOR_HELPER void swap_bytes(u32x16& fields, std::index_sequence<byte...>) {
    const u8x64 bytes = (u8x64)fields;
    fields = (u32x16)__builtin_shufflevector(bytes, bytes, (byte & ~std::size_t{3}) + 3 - byte % 4 ...);
}
VECTOR_HELPER void swap_bytes(u32x16& fields) {
    swap_bytes(fields, std::make_index_sequence<64>{});
}

// Sixteen 32-bit fields from 64 bytes recorded in `order`.
template <std::endian order>
VECTOR_HELPER void load_32(const unsigned char* p, u32x16& fields) {
    std::memcpy(&fields, p, sizeof fields);
    if constexpr (order != std::endian::native) swap_bytes(fields);
}
VECTOR_HELPER void load_be32(const unsigned char* p, u32x16& fields) {
    load_32<std::endian::big>(p, fields);
}

// Eight 64-bit fields from 64 bytes recorded in `order`: the bytes of each 32-bit half reversed by the one
// byte shuffle of the 32-bit fields, then the halves exchanged.
template <std::endian order>
VECTOR_HELPER void load_64(const unsigned char* p, u64x8& fields) {
    u32x16 halves;
    std::memcpy(&halves, p, sizeof halves);
    if constexpr (order != std::endian::native) {
        swap_bytes(halves);
        halves =
            __builtin_shufflevector(halves, halves, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    }
    fields = (u64x8)halves;
}

// Sixteen floats in the host's byte order, or swapped into the other one: the swap costs one shuffle of a
// vector already in a register, where a pass of its own over the trace would read and write it again.
template <bool swapped>
VECTOR_HELPER void store(float* out, const f32x16& values) {
    u32x16 bits = (u32x16)values;
    if constexpr (swapped) swap_bytes(bits);
    std::memcpy(out, &bits, sizeof bits);
}

// m x 2^e for exponents in the normal float range, the power of two built from its bits. The mantissas
// of the formats that use it have at most 16 bits and their scales lie well inside the float range, so
// the product is exact and needs no rounding.
VECTOR_HELPER void scale(const i32x16& m, const i32x16& e, f32x16& values) {
    values = __builtin_convertvector(m, f32x16) * (f32x16)((e + 127) << 23);
}
template <bool swapped>
VECTOR_HELPER void store_scaled(float* out, const i32x16& m, const i32x16& e) {
    f32x16 values;
    scale(m, e, values);
    store<swapped>(out, values);
}

// A step of 32 samples of a format of 16-bit fields: Format::values converts the even fields and the odd
// ones, whose results are then interleaved.
template <class Format, bool swapped>
VECTOR_HELPER void convert_pairs(const unsigned char* p, int ones_mask, float* out) {
    i32x16 even_fields, odd_fields;
    load_be16_pairs(p, even_fields, odd_fields);
    f32x16 even, odd;
    Format::values(even_fields, ones_mask, even);
    Format::values(odd_fields, ones_mask, odd);
    store<swapped>(
        out, __builtin_shufflevector(even, odd, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    store<swapped>(out + lanes, __builtin_shufflevector(even, odd, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                                        29, 14, 30, 15, 31));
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

// The bytes that count samples take: whole decoding units, the last one possibly in part.
constexpr std::int64_t sample_bytes(const sample_format& format, std::int64_t count) {
    return (count + format.unit_samples - 1) / format.unit_samples * format.unit_bytes;
}

// Each format: its code, the decoding unit (bytes and samples), the samples of one step, the bytes a step
// may read (at least those it converts, at most twice as many), and the step.

// 8015, 20-bit binary: groups of four samples in 10 bytes, a 16-bit word of four 4-bit exponents (first
// sample in the high nibble) and four 16-bit mantissas; value m x 2^(e - 15). A step is four groups.
struct binary_20 {
    static constexpr std::uint16_t code = 0x8015;
    static constexpr int unit_bytes = 10, unit_samples = 4, step_samples = 16, read_bytes = 52;
    // Each lane holds the two bytes of its sample's mantissa above the byte with its exponent.
    static constexpr std::size_t source(std::size_t lane, std::size_t rank) {
        const std::size_t group = 10 * (lane / 4), sample = lane % 4;
        return rank < 2 ? group + 2 + 2 * sample + rank : group + sample / 2;
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        u32x16 u;
        gather_lanes<binary_20>(p, u);
        i32x16 m = (i32x16)u >> 16;
        ones_complement_fix(m, ones_mask);
        // The exponent of the first and third sample of a group is the high nibble of its byte.
        constexpr i32x16 exponent_shift{12, 8, 12, 8, 12, 8, 12, 8, 12, 8, 12, 8, 12, 8, 12, 8};
        store_scaled<swapped>(out, m, ((i32x16)u >> exponent_shift & 15) - 15);
    }
};

// 8022, 8-bit quaternary exponent: bit 7 sign, bits 4-6 exponent c, bits 0-3 mantissa; value
// m x 2^(2c - 4).
struct quaternary_8 {
    static constexpr std::uint16_t code = 0x8022;
    static constexpr int unit_bytes = 1, unit_samples = 1, step_samples = 16, read_bytes = 16;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        i32x16 b;
        load_bytes(p, b);
        i32x16 m = (b & 15) - (b >> 3 & 16);
        ones_complement_fix(m, ones_mask);
        store_scaled<swapped>(out, m, (b >> 4 & 7) * 2 - 4);
    }
};

// 8024, 16-bit quaternary exponent: bit 15 sign, bits 12-14 exponent c, bits 0-11 mantissa; value
// m x 2^(2c - 12).
struct quaternary_16 {
    static constexpr std::uint16_t code = 0x8024;
    static constexpr int unit_bytes = 2, unit_samples = 1, step_samples = 32, read_bytes = 64;
    VECTOR_HELPER static void values(const i32x16& w, int ones_mask, f32x16& values) {
        i32x16 m = (w & 0xFFF) - (w >> 3 & 0x1000);
        ones_complement_fix(m, ones_mask);
        scale(m, (w >> 12 & 7) * 2 - 12, values);
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        convert_pairs<quaternary_16, swapped>(p, ones_mask, out);
    }
};

// The code of a format whose samples are recorded in `order`: the 80xx code big-endian, its 90xx twin of
// Revision 3.1 little-endian.
constexpr std::uint16_t code_in(std::uint16_t big_endian_code, std::endian order) {
    return order == std::endian::big ? big_endian_code : static_cast<std::uint16_t>(big_endian_code + 0x1000);
}

// 8036 and 9036: 24-bit two's complement integers, every one exact in a float.
template <std::endian order>
struct integer_24 {
    static constexpr std::uint16_t code = code_in(0x8036, order);
    static constexpr int unit_bytes = 3, unit_samples = 1, step_samples = 16, read_bytes = 56;
    // The three bytes of each field go to the three high bytes of its lane, most significant first; an
    // arithmetic shift brings them down with their sign.
    static constexpr std::size_t source(std::size_t lane, std::size_t rank) {
        const std::size_t byte = std::min<std::size_t>(rank, 2);
        return 3 * lane + (order == std::endian::big ? byte : 2 - byte);
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x16 u;
        gather_lanes<integer_24>(p, u);
        store<swapped>(out, __builtin_convertvector((i32x16)u >> 8, f32x16));
    }
};

// 8038 and 9038: 32-bit two's complement integers, rounded to the nearest float.
template <std::endian order>
struct integer_32 {
    static constexpr std::uint16_t code = code_in(0x8038, order);
    static constexpr int unit_bytes = 4, unit_samples = 1, step_samples = 16, read_bytes = 64;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x16 u;
        load_32<order>(p, u);
        store<swapped>(out, __builtin_convertvector((i32x16)u, f32x16));
    }
};

// 8042, 8-bit hexadecimal exponent: bit 7 sign, bits 5-6 exponent c, bits 0-4 mantissa; value
// +-q x 2^(4c - 5).
struct hexadecimal_8 {
    static constexpr std::uint16_t code = 0x8042;
    static constexpr int unit_bytes = 1, unit_samples = 1, step_samples = 16, read_bytes = 16;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        i32x16 b;
        load_bytes(p, b);
        i32x16 m = b & 31;
        apply_sign(m, -(b >> 7));
        store_scaled<swapped>(out, m, (b >> 5 & 3) * 4 - 5);
    }
};

// 8044, 16-bit hexadecimal exponent: bit 15 sign, bits 13-14 exponent c, bits 0-12 mantissa; value
// +-q x 2^(4c - 13).
struct hexadecimal_16 {
    static constexpr std::uint16_t code = 0x8044;
    static constexpr int unit_bytes = 2, unit_samples = 1, step_samples = 32, read_bytes = 64;
    VECTOR_HELPER static void values(const i32x16& w, int, f32x16& values) {
        i32x16 m = w & 0x1FFF;
        apply_sign(m, w >> 15);
        scale(m, (w >> 13 & 3) * 4 - 13, values);
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int ones_mask, float* out) {
        convert_pairs<hexadecimal_16, swapped>(p, ones_mask, out);
    }
};

// Eight doubles from lanes `first` to `first` + 7 of two vectors of 32-bit halves: the high halves from
// `high`, the low ones from `low`, in the host's order of the halves of a double.
template <std::size_t first, std::size_t... lane>
VECTOR_HELPER void join_halves(const u32x16& high, const u32x16& low, f64x8& doubles,
                               std::index_sequence<lane...>) {
    // Element 2k + 1 of the result is the high half of double k on a little-endian host; indices from 16
    // select from `high`.
    constexpr auto source = [](std::size_t i) {
        const bool high_half = little_endian_host ? i % 2 == 1 : i % 2 == 0;
        return first + i / 2 + (high_half ? 16 : 0);
    };
    doubles = (f64x8)__builtin_shufflevector(low, high, source(lane)...);
}

// 8048, hexadecimal floating point: bit 31 sign, bits 24-30 exponent x (excess 64, base 16), bits 0-23
// fraction f; value +-f x 2^(4x - 280). The magnitude is computed exactly in double precision and rounded
// once to float, which gives infinities and subnormals where they fall due: with E the biased exponent
// of 2^(52 + 4x - 280), the double of high half E << 20 and low half f is (2^52 + f) x 2^(4x - 280), and
// the one of low half 0 is 2^52 x 2^(4x - 280); both are exact, and so is their difference. The
// conversions build the doubles from halves, where a widening of 32-bit lanes compiles to several
// instructions.
struct hexadecimal_32 {
    static constexpr std::uint16_t code = 0x8048;
    static constexpr int unit_bytes = 4, unit_samples = 1, step_samples = 16, read_bytes = 64;
    template <std::size_t first>
    VECTOR_HELPER static void magnitudes(const u32x16& high, const u32x16& fraction, f32x8& values) {
        f64x8 shifted, offset;
        join_halves<first>(high, fraction, shifted, std::make_index_sequence<16>{});
        join_halves<first>(high, u32x16{}, offset, std::make_index_sequence<16>{});
        values = __builtin_convertvector(shifted - offset, f32x8);
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x16 u;
        load_be32(p, u);
        const u32x16 fraction = u & 0xFFFFFFu;
        const u32x16 high = ((u >> 24 & 127u) * 4 + (1023 + 52 - 280)) << 20;
        f32x8 low_lanes, high_lanes;
        magnitudes<0>(high, fraction, low_lanes);
        magnitudes<8>(high, fraction, high_lanes);
        const f32x16 magnitude = __builtin_shufflevector(low_lanes, high_lanes, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                         10, 11, 12, 13, 14, 15);
        // The sign goes on the rounded magnitude (rounding to nearest is symmetric). A zero magnitude then
        // reads as -0.0 for a set sign bit; adding +0.0 makes it +0.0 and changes nothing else.
        store<swapped>(out, (f32x16)((u32x16)magnitude | (u & 0x80000000u)) + 0.0f);
    }
};

// 8058 and 9058, IEEE single precision. Read as +-(f + 2^23) x 2^(e - 150), every bit pattern keeps its value
// except two: exponent 255 (infinities and not-a-numbers) reads as at least 2^128, an infinity of its
// sign, and a negative zero reads as +0.0.
template <std::endian order>
struct ieee_32 {
    static constexpr std::uint16_t code = code_in(0x8058, order);
    static constexpr int unit_bytes = 4, unit_samples = 1, step_samples = 16, read_bytes = 64;
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        u32x16 u;
        load_32<order>(p, u);
        const i32x16 not_a_number = (i32x16)(u & 0x7FFFFFFFu) > 0x7F800000;
        u &= ~((u32x16)not_a_number & 0x007FFFFFu);
        u &= ~(u32x16)(u == 0x80000000u);
        store<swapped>(out, (f32x16)u);
    }
};

// 8080 and 9080, IEEE double precision, rounded to the nearest float (an infinity beyond the float
// range, +0.0 for a value too small for a float), read the way 8058 is: a not-a-number as an infinity of
// its sign, every zero as +0.0. A step is two vectors of eight doubles.
template <std::endian order>
struct ieee_64 {
    static constexpr std::uint16_t code = code_in(0x8080, order);
    static constexpr int unit_bytes = 8, unit_samples = 1, step_samples = 16, read_bytes = 128;
    VECTOR_HELPER static void to_floats(const unsigned char* p, f32x8& values) {
        u64x8 u;
        load_64<order>(p, u);
        const i64x8 not_a_number = (i64x8)(u & 0x7FFFFFFFFFFFFFFFu) > 0x7FF0000000000000;
        u &= ~((u64x8)not_a_number & 0x000FFFFFFFFFFFFFu);
        values = __builtin_convertvector((f64x8)u, f32x8) + 0.0f;
    }
    template <bool swapped>
    VECTOR_HELPER static void step(const unsigned char* p, int, float* out) {
        f32x8 low, high;
        to_floats(p, low);
        to_floats(p + 64, high);
        store<swapped>(
            out, __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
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

constexpr std::endian big = std::endian::big, little = std::endian::little;
using known_formats = format_list<binary_20, quaternary_8, quaternary_16, integer_24<big>, integer_32<big>,
                                  hexadecimal_8, hexadecimal_16, hexadecimal_32, ieee_32<big>, ieee_64<big>,
                                  integer_24<little>, integer_32<little>, ieee_32<little>, ieee_64<little>>;

// The conversion loops, built once for each decoder version's instruction set.
[[gnu::always_inline]] inline void convert_known(std::uint16_t code, const unsigned char* in,
                                                 std::size_t count, int ones_mask, bool swapped, float* out) {
    if (swapped) {
        known_formats::convert<true>(code, in, count, ones_mask, out);
    } else {
        known_formats::convert<false>(code, in, count, ones_mask, out);
    }
}

using convert_function = void(std::uint16_t code, const unsigned char* in, std::size_t count, int ones_mask,
                              bool swapped, float* out);

void convert_baseline(std::uint16_t code, const unsigned char* in, std::size_t count, int ones_mask,
                      bool swapped, float* out) {
    convert_known(code, in, count, ones_mask, swapped, out);
}

#if defined(__x86_64__) && defined(__ELF__)
__attribute__((target("avx2"))) void convert_avx2(std::uint16_t code, const unsigned char* in,
                                                  std::size_t count, int ones_mask, bool swapped,
                                                  float* out) {
    convert_known(code, in, count, ones_mask, swapped, out);
}

__attribute__((target("arch=x86-64-v4"))) void convert_avx512(std::uint16_t code, const unsigned char* in,
                                                              std::size_t count, int ones_mask, bool swapped,
                                                              float* out) {
    convert_known(code, in, count, ones_mask, swapped, out);
}

bool processor_has(decoder_version version) {
    __builtin_cpu_init();
    switch (version) {
        case decoder_version::avx512:
            // x86-64-v4: AVX-512 F, BW, CD, DQ and VL over the AVX2 level.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && processor_has(decoder_version::avx2);
        case decoder_version::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                   __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
        case decoder_version::baseline:
            break;
    }
    return true;
}

// The formats of one byte a sample go by table lookups in the AVX-512 version where the processor has
// AVX-512 VBMI as well.
bool processor_has_byte_lookups() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
}
#else
bool processor_has(decoder_version version) {
    return version == decoder_version::baseline;
}
#endif

// A decoder version as it runs: its conversion loops, and whether it looks the one-byte formats up.
struct decoder_build {
    convert_function* convert;
    bool byte_lookups;
    decoder_version version;
};

const decoder_build& build_of(decoder_version version) {
    static const decoder_build baseline{convert_baseline, false, decoder_version::baseline};
#if defined(__x86_64__) && defined(__ELF__)
    static const decoder_build avx2{convert_avx2, false, decoder_version::avx2};
    static const decoder_build avx512{convert_avx512, processor_has_byte_lookups(), decoder_version::avx512};
    if (version == decoder_version::avx512) return avx512;
    if (version == decoder_version::avx2) return avx2;
#else
    (void)version;
#endif
    return baseline;
}

// Set by choose_decoder_version or use_decoder_version, read by every conversion.
std::atomic<const decoder_build*> active_build{nullptr};

const decoder_build& active() {
    const decoder_build* build = active_build.load(std::memory_order_acquire);
    if (!build) {
        choose_decoder_version();
        build = active_build.load(std::memory_order_acquire);
    }
    return *build;
}

void convert_by_steps(std::uint16_t code, const unsigned char* in, std::size_t count, int ones_mask,
                      bool swapped, float* out) {
    active().convert(code, in, count, ones_mask, swapped, out);
}

#if defined(__x86_64__) && defined(__ELF__)
// The formats of one byte a sample (8022, 8042) have mantissas of at most five bits: the low 16 bits of
// every float they give are zeros, and its two high bytes are functions of the sample's byte. Where the
// processor has AVX-512 VBMI they are looked up 64 samples at a time in two tables of 256 bytes each, built
// by the conversion loop itself, so that both ways agree bit for bit.
struct byte_tables {
    alignas(64) std::uint8_t high[256];
    alignas(64) std::uint8_t middle[256];
};

byte_tables tables_of(std::uint16_t code, int ones_mask) {
    unsigned char every_byte[256];
    for (int b = 0; b < 256; ++b) every_byte[b] = static_cast<unsigned char>(b);
    float values[256];
    convert_by_steps(code, every_byte, 256, ones_mask, false, values);
    byte_tables tables;
    for (int b = 0; b < 256; ++b) {
        const auto bits = std::bit_cast<std::uint32_t>(values[b]);
        tables.high[b] = static_cast<std::uint8_t>(bits >> 24);
        tables.middle[b] = static_cast<std::uint8_t>(bits >> 16);
    }
    return tables;
}

// The table byte of each of 64 sample bytes: entries 0-127 and 128-255 looked up apart, chosen by bit 7.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i look_up(const std::uint8_t* table,
                                                                              __m512i bytes,
                                                                              __mmask64 upper) {
    const __m512i first =
        _mm512_permutex2var_epi8(_mm512_load_si512(table), bytes, _mm512_load_si512(table + 64));
    const __m512i second =
        _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), bytes, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(upper, first, second);
}

// The interleaving below takes, from each 128-bit lane, four samples at a time; the bytes are put in the
// order that makes its four results samples 0-15, 16-31, 32-47 and 48-63.
constexpr std::array<std::uint8_t, 64> interleave_order = [] {
    std::array<std::uint8_t, 64> order{};
    for (int lane = 0; lane < 4; ++lane) {
        for (int part = 0; part < 4; ++part) {
            for (int i = 0; i < 4; ++i) order[16 * lane + 4 * part + i] = 16 * part + 4 * lane + i;
        }
    }
    return order;
}();

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void convert_by_tables(const byte_tables& tables,
                                                                              const unsigned char* in,
                                                                              std::size_t count, bool swapped,
                                                                              float* out) {
    const __m512i order = _mm512_loadu_si512(interleave_order.data());
    const __m512i zero = _mm512_setzero_si512();
    for (std::size_t done = 0; done + 64 <= count; done += 64) {
        // The masked form of the permutation: the plain one reads an undefined vector, which some
        // compilers warn about.
        const __m512i bytes =
            _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, _mm512_loadu_si512(in + done));
        const __mmask64 upper = _mm512_movepi8_mask(bytes);
        const __m512i high = look_up(tables.high, bytes, upper),
                      middle = look_up(tables.middle, bytes, upper);
        // Native order: the bytes of a float are 0, 0, middle, high; swapped: high, middle, 0, 0.
        const __m512i first_words =
            swapped ? _mm512_unpacklo_epi8(high, middle) : _mm512_unpacklo_epi8(middle, high);
        const __m512i last_words =
            swapped ? _mm512_unpackhi_epi8(high, middle) : _mm512_unpackhi_epi8(middle, high);
        const __m512i results[4] = {
            swapped ? _mm512_unpacklo_epi16(first_words, zero) : _mm512_unpacklo_epi16(zero, first_words),
            swapped ? _mm512_unpackhi_epi16(first_words, zero) : _mm512_unpackhi_epi16(zero, first_words),
            swapped ? _mm512_unpacklo_epi16(last_words, zero) : _mm512_unpacklo_epi16(zero, last_words),
            swapped ? _mm512_unpackhi_epi16(last_words, zero) : _mm512_unpackhi_epi16(zero, last_words),
        };
        for (int k = 0; k < 4; ++k) _mm512_storeu_si512(out + done + 16 * k, results[k]);
    }
}

// Converts by tables what it can, 64 samples at a time; returns the samples done.
std::size_t convert_by_tables(std::uint16_t code, const unsigned char* in, std::size_t count, int ones_mask,
                              bool swapped, float* out) {
    if ((code != quaternary_8::code && code != hexadecimal_8::code) || count < 64 || !active().byte_lookups) {
        return 0;
    }
    static const byte_tables quaternary_ones = tables_of(quaternary_8::code, -1);
    static const byte_tables quaternary_twos = tables_of(quaternary_8::code, 0);
    static const byte_tables hexadecimal = tables_of(hexadecimal_8::code, 0);
    const byte_tables& tables = code == hexadecimal_8::code ? hexadecimal
                                : ones_mask                 ? quaternary_ones
                                                            : quaternary_twos;
    convert_by_tables(tables, in, count, swapped, out);
    return count / 64 * 64;
}
#else
std::size_t convert_by_tables(std::uint16_t, const unsigned char*, std::size_t, int, bool, float*) {
    return 0;
}
#endif

void convert_samples(const sample_format& format, const unsigned char* in, std::size_t count,
                     bool twos_complement, std::endian order, float* out) {
    const int ones_mask = twos_complement ? 0 : -1;
    const bool swapped = order != std::endian::native;
    const std::size_t done = convert_by_tables(format.code, in, count, ones_mask, swapped, out);
    if (done < count) {
        convert_by_steps(format.code, in + done * format.unit_bytes / format.unit_samples, count - done,
                         ones_mask, swapped, out + done);
    }
}

// The samples of `bytes` bytes that are whole.
std::size_t whole_samples(const sample_format& format, std::size_t bytes) {
    return bytes / static_cast<std::size_t>(format.unit_bytes) *
           static_cast<std::size_t>(format.unit_samples);
}

// Converts count samples into out, in place when the stream has all their bytes at hand, else (a trace
// across tape blocks) through a chunk, where bytes past the end of the input read as 0xFF. Returns the
// samples held whole, as decode_samples does.
std::size_t read_samples(const sample_format& format, std::size_t count, bool twos_complement,
                         std::endian order, byte_stream* in, float* out) {
    const std::size_t bytes = sample_bytes(format, count);
    if (const unsigned char* run = sfreserve(in, bytes)) {
        convert_samples(format, run, count, twos_complement, order, out);
        if (!sfeof(in)) return count;
        // A mapped file that shrank while the trace was read now holds 0xFF for the bytes it lost.
        convert_samples(format, run, count, twos_complement, order, out);
        if (!in->file_end) return count;
        const std::ptrdiff_t held = std::max<std::ptrdiff_t>(in->file_end - run, 0);
        return std::min(count, whole_samples(format, static_cast<std::size_t>(held)));
    }
    // 120 bytes are whole units of every format (1, 2, 3, 4, 8 and 10 bytes).
    constexpr std::size_t chunk_bytes = 120 * 32;
    unsigned char chunk[chunk_bytes];
    const std::size_t chunk_samples = chunk_bytes / format.unit_bytes * format.unit_samples;
    std::size_t held = 0;
    for (std::size_t done = 0; done < count; done += chunk_samples) {
        const std::size_t samples = std::min(chunk_samples, count - done);
        const std::size_t fill = sample_bytes(format, samples);
        const std::size_t read = sfread(in, chunk, fill);
        std::memset(chunk + read, 0xFF, fill - read);
        convert_samples(format, chunk, samples, twos_complement, order, out + done);
        if (held == done) held += std::min(samples, whole_samples(format, read));
    }
    return held;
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

}  // namespace

const sample_format* find_sample_format(std::uint16_t format_code) {
    for (const sample_format& format : known_formats::table) {
        if (format.code == format_code) return &format;
    }
    return nullptr;
}

const sample_format& require_sample_format(const sample_format* format, std::uint16_t format_code) {
    if (!format) unknown_format(format_code);
    return *format;
}

void screen_format_code(std::uint16_t format_code) {
    // Bit 15 marks the demultiplexed formats; which of them are known is settled at decoding.
    if (format_code & 0x8000) return;
    for (const screened_code& rejected : rejected_codes) {
        if (rejected.code == format_code) err("%s", rejected.message);
    }
    unknown_format(format_code);
}

bool is_rev3_format(std::uint16_t format_code) {
    return format_code == 0x8080 || (format_code >= 0x9000 && find_sample_format(format_code));
}

void require_format_before_rev3(std::uint16_t format_code) {
    if (is_rev3_format(format_code)) unknown_format(format_code);
}

std::optional<float> full_scale_of(std::uint16_t format_code) {
    // A 90xx code of Revision 3.1 is its 80xx twin with the bytes of each sample reversed.
    const bool little_endian_twin = format_code >= 0x9000 && is_rev3_format(format_code);
    switch (little_endian_twin ? format_code - 0x1000 : format_code) {
        case 0x8015:
            return 32767.0f;  // mantissa 0x7FFF, exponent 15
        case 0x8022:
            return 15.0f * 1024;  // mantissa 15, exponent 7
        case 0x8024:
            return 4095.0f * 4;  // mantissa 0xFFF, exponent 7
        case 0x8036:
            return 8388607.0f;
        case 0x8038:
            return 2147483647.0f;  // 2^31 as a float: what 0x7FFFFFFF and 0x80000000 decode to
        case 0x8042:
            return 31.0f * 128;  // mantissa 31, exponent 3
        case 0x8044:
            return 8191.0f / 2;  // mantissa 0x1FFF, exponent 3
        default:
            return std::nullopt;
    }
}

sample_unit sample_unit_of(const sample_format& format) {
    return {.bytes = format.unit_bytes, .samples = format.unit_samples};
}

sample_unit sample_unit_of(std::uint16_t format_code) {
    return sample_unit_of(require_sample_format(find_sample_format(format_code), format_code));
}

int decode_samples(const sample_format& format, int count, bool twos_complement, std::endian sample_order,
                   byte_stream* in, float* samples) {
    if (count <= 0) return 0;
    return static_cast<int>(
        read_samples(format, static_cast<std::size_t>(count), twos_complement, sample_order, in, samples));
}

int decode_samples(std::uint16_t format_code, int count, bool twos_complement, std::endian sample_order,
                   byte_stream* in, float* samples) {
    return decode_samples(require_sample_format(find_sample_format(format_code), format_code), count,
                          twos_complement, sample_order, in, samples);
}

void skip_samples(const sample_format& format, std::int64_t recorded, int decoded, byte_stream* in) {
    if (recorded <= decoded) return;  // the usual trace: a record holds it all
    skip_bytes(in, sample_bytes(format, recorded) - sample_bytes(format, decoded));
}

void skip_samples(std::uint16_t format_code, std::int64_t recorded, int decoded, byte_stream* in) {
    if (recorded <= decoded) return;
    skip_samples(require_sample_format(find_sample_format(format_code), format_code), recorded, decoded, in);
}

const char* decoder_version_name(decoder_version version) {
    switch (version) {
        case decoder_version::avx2:
            return "avx2";
        case decoder_version::avx512:
            return "avx512";
        case decoder_version::baseline:
            break;
    }
    return "default";
}

bool decoder_version_available(decoder_version version) {
    return processor_has(version);
}

decoder_version choose_decoder_version() {
    decoder_version chosen = decoder_version::baseline;
    for (decoder_version version : decoder_versions) {
        if (processor_has(version)) chosen = version;
    }
    const char* forced = std::getenv("VARNOCK_CPU");
    if (forced && *forced) {
        const auto named = std::find_if(
            std::begin(decoder_versions), std::end(decoder_versions),
            [&](decoder_version v) { return std::strcmp(decoder_version_name(v), forced) == 0; });
        if (named == std::end(decoder_versions))
            err("VARNOCK_CPU=%s names no decoder version: default, avx2 or avx512", forced);
        if (!processor_has(*named))
            err("VARNOCK_CPU=%s: this processor cannot run that decoder version", forced);
        chosen = *named;
    }
    active_build.store(&build_of(chosen), std::memory_order_release);
    return chosen;
}

decoder_version active_decoder_version() {
    return active().version;
}

bool use_decoder_version(decoder_version version) {
    if (!processor_has(version)) return false;
    active_build.store(&build_of(version), std::memory_order_release);
    return true;
}
