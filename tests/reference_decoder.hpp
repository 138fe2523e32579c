// The tests' own reading of the nine demultiplexed SEG-D sample formats, written from the format rules
// and independent of app/: the decoders and the writer are both checked against it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint16_t demultiplexed_formats[] = {0x8015, 0x8022, 0x8024, 0x8036, 0x8038,
                                                          0x8042, 0x8044, 0x8048, 0x8058};

// A sample as the SEG-D rules define it: mantissa x 2^exponent.
struct exact_sample {
    std::int64_t mantissa;
    int exponent;
    double value() const { return std::ldexp(static_cast<double>(mantissa), exponent); }
    // The float a decoder outputs: the exact value rounded once (the 32-bit integers are the one case
    // whose mantissa a float cannot hold), an infinity beyond the float range, +0.0 for every zero.
    float as_float() const {
        const float rounded =
            exponent == 0 ? static_cast<float>(mantissa) : std::ldexp(static_cast<float>(mantissa), exponent);
        return rounded + 0.0f;  // a value too small for a float is +0.0 too, whatever its sign
    }
};

// The unsigned big-endian number of the `width` bytes at data[at]; throws std::out_of_range when they are
// not all there.
std::uint32_t big_endian(std::span<const std::uint8_t> data, std::size_t at, int width);

// Sample `index` of the samples of `format` that start at data[0]. `sercel` reads the negatives of 0x8015,
// 0x8022 and 0x8024 in two's complement (as after a Sercel record), otherwise in one's complement.
exact_sample reference_sample(std::uint16_t format, bool sercel, std::span<const std::uint8_t> data,
                              std::size_t index);
