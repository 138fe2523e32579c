// The tests' reading of the demultiplexed sample formats, from the SEG-D rules.
#include "tests/reference_decoder.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Applies a separate sign bit to a magnitude. An integer has no negative zero, so a zero magnitude
// loses its sign here.
std::int64_t signed_by(bool negative, std::int64_t magnitude) {
    return negative ? -magnitude : magnitude;
}

std::uint64_t big_endian_bytes(std::span<const std::uint8_t> data, std::size_t at, int width) {
    // The offset is tested first so that the subtraction cannot wrap below zero. Comparing the
    // width with the bytes left also avoids the overflow that at + width could have.
    if (at > data.size() || static_cast<std::size_t>(width) > data.size() - at)
        throw std::out_of_range("big_endian: bytes past the end");
    std::uint64_t value = 0;
    // The first byte ends up most significant: 0x12 then 0x34 gives 0x1234.
    for (int k = 0; k < width; ++k) value = value << 8 | data[at + k];
    return value;
}

}  // namespace

std::uint32_t big_endian(std::span<const std::uint8_t> data, std::size_t at, int width) {
    return static_cast<std::uint32_t>(big_endian_bytes(data, at, width));
}

std::uint64_t big_endian_64(std::span<const std::uint8_t> data, std::size_t at) {
    return big_endian_bytes(data, at, 8);
}

// Each format's bit fields are taken out as integers, and the position of the binary point goes
// into the exponent, so nothing is rounded here.
exact_sample reference_sample(std::uint16_t format, bool sercel, std::span<const std::uint8_t> data,
                              std::size_t index) {
    switch (format) {
        case 0x9036:
        case 0x9038:
        case 0x9058:
        case 0x9080: {
            // The sample of the 80xx format with its bytes in the reverse order.
            const std::size_t width = format == 0x9036 ? 3 : format == 0x9080 ? 8 : 4;
            // Checked before the iterators below are formed, since they do no range check of their
            // own.
            if ((index + 1) * width > data.size()) throw std::out_of_range("reference_sample: past the end");
            std::vector<std::uint8_t> reversed(
                data.begin() + static_cast<std::ptrdiff_t>(index * width),
                data.begin() + static_cast<std::ptrdiff_t>((index + 1) * width));
            std::reverse(reversed.begin(), reversed.end());
            // Subtracting 0x1000 turns 0x9036 into 0x8036, for example, so the recursion is one
            // level deep. The index is 0 because the reversed buffer holds just this sample.
            return reference_sample(static_cast<std::uint16_t>(format - 0x1000), sercel, reversed, 0);
        }
        case 0x8080: {
            const std::uint64_t w = big_endian_64(data, 8 * index);
            const int e = static_cast<int>(w >> 52) & 0x7FF;
            const std::int64_t f = static_cast<std::int64_t>(w & ((std::uint64_t{1} << 52) - 1));
            // A zero exponent field means no hidden leading bit. Otherwise 2^52 is added and the
            // exponent is e - 1023 - 52: for 1.0, e is 1023, giving 2^52 x 2^-52.
            return e == 0 ? exact_sample{signed_by(w >> 63, f), -1074}
                          : exact_sample{signed_by(w >> 63, f + (std::int64_t{1} << 52)), e - 1075};
        }
        case 0x8015: {
            // Four samples share ten bytes: two bytes of 4-bit exponents, then four 16-bit
            // mantissas. Sample 5 is in the group at byte 10, with its exponent in the second
            // nibble and its mantissa at byte 14.
            const std::size_t group = index / 4 * 10;
            const int e = static_cast<int>(big_endian(data, group, 2) >> (12 - 4 * (index % 4))) & 0xF;
            std::int64_t m = static_cast<std::int16_t>(big_endian(data, group + 2 + 2 * (index % 4), 2));
            // A one's complement negative read as two's complement is one too low: 0xFFFE reads as
            // -2 but means -1, and 0xFFFF becomes 0.
            if (m < 0 && !sercel) m += 1;
            return {m, e - 15};
        }
        case 0x8022:
        case 0x8024: {
            const int bits = format == 0x8022 ? 4 : 12;
            const std::uint32_t w = big_endian(data, index * (bits + 4) / 8, (bits + 4) / 8);
            const std::int64_t q = w & ((1u << bits) - 1);
            const int c = static_cast<int>(w >> bits) & 7;
            // With 4 mantissa bits, a set sign and q = 14 give 14 - 16 = -2 in two's complement,
            // or 14 - 15 = -1 in one's complement.
            const std::int64_t m = !(w >> (bits + 3)) ? q : sercel ? q - (1 << bits) : q - ((1 << bits) - 1);
            return {m, 2 * c - bits};
        }
        case 0x8036: {
            const std::uint32_t u = big_endian(data, 3 * index, 3);
            // Widening to 64 bits before the subtraction keeps it signed, so 0xFFFFFF becomes -1
            // instead of wrapping.
            return {u >= 0x800000 ? std::int64_t{u} - 0x1000000 : std::int64_t{u}, 0};
        }
        case 0x8038:
            return {static_cast<std::int32_t>(big_endian(data, 4 * index, 4)), 0};
        case 0x8042: {
            const std::uint8_t b = data[index];
            // The exponent counts powers of 16, hence the factor 4, and the 5 places the point
            // before the fraction. 0xB0 has sign 1, exponent 1 and fraction 16: -16 x 2^-1 = -8.
            return {signed_by(b & 0x80, b & 0x1F), 4 * ((b >> 5) & 3) - 5};
        }
        case 0x8044: {
            const std::uint32_t w = big_endian(data, 2 * index, 2);
            return {signed_by(w & 0x8000, w & 0x1FFF), 4 * static_cast<int>((w >> 13) & 3) - 13};
        }
        case 0x8048: {
            const std::uint32_t w = big_endian(data, 4 * index, 4);
            // The exponent is a power of 16 with a bias of 64, over a 24-bit fraction: 4 x 64 + 24
            // = 280. For 0x41100000 this gives 2^20 x 2^-20 = 1.
            return {signed_by(w >> 31, w & 0xFFFFFF), 4 * static_cast<int>((w >> 24) & 0x7F) - 280};
        }
        default: {  // 0x8058
            const std::uint32_t w = big_endian(data, 4 * index, 4);
            const int e = static_cast<int>(w >> 23) & 0xFF;
            const std::int64_t f = w & 0x7FFFFF;
            // As for 0x8080, with a bias of 127 and 23 fraction bits: 0x3F800000 has e = 127, so
            // 2^23 x 2^-23 = 1.
            return e == 0 ? exact_sample{signed_by(w >> 31, f), -149}
                          : exact_sample{signed_by(w >> 31, f + (1 << 23)), e - 150};
        }
    }
}
