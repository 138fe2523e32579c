// The tests' own reading of the demultiplexed SEG-D sample formats, written from the format rules and
// independent of segd/: the decoders and the writer are both checked against it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

// The nine of every revision, the five that only Revision 3 has (8080, and Revision 3.1's little-endian
// ones), and all fourteen.
inline constexpr std::uint16_t demultiplexed_formats[] = {0x8015, 0x8022, 0x8024, 0x8036, 0x8038,
                                                          0x8042, 0x8044, 0x8048, 0x8058};
inline constexpr std::uint16_t rev3_formats[] = {0x8080, 0x9036, 0x9038, 0x9058, 0x9080};
inline constexpr std::uint16_t all_formats[] = {0x8015, 0x8022, 0x8024, 0x8036, 0x8038, 0x8042, 0x8044,
                                                0x8048, 0x8058, 0x8080, 0x9036, 0x9038, 0x9058, 0x9080};

// A sample as the SEG-D rules define it: mantissa x 2^exponent.
struct exact_sample {
    std::int64_t mantissa;
    int exponent;
    double value() const { return std::ldexp(static_cast<double>(mantissa), exponent); }
    // The float a decoder outputs: the exact value rounded once (the 32-bit integers are the one case
    // whose mantissa a float cannot hold), an infinity beyond the float range, +0.0 for every zero.
    float as_float() const {
        if (mantissa >= std::int64_t{1} << 24 || mantissa <= -(std::int64_t{1} << 24)) {
            // The 53-bit mantissas of 8080: the exact double, rounded once.
            const double exact = value();
            if (std::fabs(exact) >= 0x1.ffffffp127) return std::copysign(INFINITY, static_cast<float>(exact));
            return static_cast<float>(exact) + 0.0f;
        }
        const float rounded =
            exponent == 0 ? static_cast<float>(mantissa) : std::ldexp(static_cast<float>(mantissa), exponent);
        return rounded + 0.0f;  // a value too small for a float is +0.0 too, whatever its sign
    }
};

// The unsigned big-endian number of the `width` bytes at data[at] (at most 4; big_endian_64 takes 8);
// throws std::out_of_range when they are not all there.
std::uint32_t big_endian(std::span<const std::uint8_t> data, std::size_t at, int width);
std::uint64_t big_endian_64(std::span<const std::uint8_t> data, std::size_t at);

// Sample `index` of the samples of `format` that start at data[0]. `sercel` reads the negatives of 0x8015,
// 0x8022 and 0x8024 in two's complement (as after a Sercel record), otherwise in one's complement.
exact_sample reference_sample(std::uint16_t format, bool sercel, std::span<const std::uint8_t> data,
                              std::size_t index);
