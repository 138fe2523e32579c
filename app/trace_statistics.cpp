// Eight samples a step in vectors of the compiler's (the lanes' sums in double precision), the few left
// over one at a time; counts kept in 32-bit lanes and added up block by block.
#include "app/trace_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using f32x8 = float __attribute__((vector_size(32)));
using f32x4 = float __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));

constexpr std::uint32_t exponent_bits = 0x7F800000;
constexpr std::uint32_t magnitude_bits = 0x7FFFFFFF;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t lanes = 8;
constexpr std::int64_t block_samples = lanes << 20;  // the 32-bit counts of a lane cannot overflow

struct sums {
    double sum = 0, squares = 0;
    float peak = 0, low = infinity, high = -infinity;
    std::int64_t nonfinite = 0, clipped = 0;

    void add(float value, float full_scale) {
        if (!std::isfinite(value)) {
            ++nonfinite;
            return;
        }
        const float magnitude = std::fabs(value);
        sum += value;
        squares += static_cast<double>(value) * value;
        peak = std::max(peak, magnitude);
        low = std::min(low, value);
        high = std::max(high, value);
        clipped += magnitude >= full_scale;
    }
};

template <bool swapped>
std::uint32_t bits_at(const float* samples, std::int64_t k) {
    std::uint32_t bits;
    std::memcpy(&bits, samples + k, sizeof bits);
    return swapped ? __builtin_bswap32(bits) : bits;
}

template <typename Vector>
auto lane_sum(const Vector& v) {
    auto total = v[0];
    for (std::size_t k = 1; k < sizeof v / sizeof v[0]; ++k) total += v[k];
    return total;
}
template <typename Vector, typename Pick>
auto lane_fold(const Vector& v, Pick pick) {
    auto result = v[0];
    for (std::size_t k = 1; k < sizeof v / sizeof v[0]; ++k) result = pick(result, v[k]);
    return result;
}

// The steps of one block: samples [first, first + steps * 8).
template <bool swapped>
void add_block(const float* samples, std::int64_t first, std::int64_t steps, float full_scale, sums& s) {
    f64x4 sum{}, squares{};
    f32x8 peak{}, low = f32x8{} + infinity, high = f32x8{} - infinity;
    i32x8 nonfinite{}, clipped{};
    for (std::int64_t step = 0; step < steps; ++step) {
        u32x8 bits;
        std::memcpy(&bits, samples + first + step * lanes, sizeof bits);
        if constexpr (swapped) {
            bits = bits >> 24 | (bits >> 8 & 0xFF00) | (bits << 8 & 0xFF0000) | bits << 24;
        }
        const i32x8 finite = (bits & exponent_bits) != exponent_bits;  // -1 in a finite sample's lane
        const f32x8 value = (f32x8)(bits & (u32x8)finite);             // 0 for the others
        const f32x8 magnitude = (f32x8)(bits & (u32x8)finite & magnitude_bits);
        const f64x4 value_low =
            __builtin_convertvector(__builtin_shufflevector(value, value, 0, 1, 2, 3), f64x4);
        const f64x4 value_high =
            __builtin_convertvector(__builtin_shufflevector(value, value, 4, 5, 6, 7), f64x4);
        sum += value_low + value_high;
        squares += value_low * value_low + value_high * value_high;
        peak = magnitude > peak ? magnitude : peak;
        low = finite && value < low ? value : low;
        high = finite && value > high ? value : high;
        nonfinite -= ~finite;
        clipped -= finite & (magnitude >= full_scale);
    }
    s.sum += lane_sum(sum);
    s.squares += lane_sum(squares);
    s.peak = std::max(s.peak, lane_fold(peak, [](float a, float b) { return std::max(a, b); }));
    s.low = std::min(s.low, lane_fold(low, [](float a, float b) { return std::min(a, b); }));
    s.high = std::max(s.high, lane_fold(high, [](float a, float b) { return std::max(a, b); }));
    s.nonfinite += lane_sum(nonfinite);
    s.clipped += lane_sum(clipped);
}

template <bool swapped>
sums sum_samples(const float* samples, std::int64_t count, float full_scale) {
    sums s;
    const std::int64_t steps = count / lanes;
    for (std::int64_t first = 0; first < steps * lanes; first += block_samples)
        add_block<swapped>(samples, first, std::min(block_samples, steps * lanes - first) / lanes, full_scale,
                           s);
    for (std::int64_t k = steps * lanes; k < count; ++k)
        s.add(std::bit_cast<float>(bits_at<swapped>(samples, k)), full_scale);
    return s;
}

}  // namespace

trace_statistics statistics_of(const float* samples, std::int64_t count, std::int64_t cut, std::endian order,
                               std::optional<float> full_scale) {
    trace_statistics out;
    out.cut = std::clamp<std::int64_t>(cut, 0, count);
    const std::int64_t held = count - out.cut;
    const float scale = full_scale.value_or(infinity);
    const sums s = order == std::endian::native ? sum_samples<false>(samples, held, scale)
                                                : sum_samples<true>(samples, held, scale);
    out.nonfinite = s.nonfinite;
    out.clipped = s.clipped;
    const std::int64_t finite = held - s.nonfinite;
    if (finite > 0) {
        out.mean = s.sum / static_cast<double>(finite);
        out.rms = std::sqrt(s.squares / static_cast<double>(finite));
        out.peak = s.peak;
    }
    // One value throughout: the finite samples all equal, and either none or all of them not finite.
    out.dead = held > 0 && (finite == 0 || (s.low == s.high && s.nonfinite == 0));
    return out;
}
