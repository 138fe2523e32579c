// A vector of samples a step (the lanes' sums in double precision), the few left over one at a time, in
// the build of the decoder version that the run converts with.
#include "app/trace_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "segd/decode.hpp"

namespace {

constexpr std::uint32_t exponent_bits = 0x7F800000;
constexpr std::uint32_t magnitude_bits = 0x7FFFFFFF;
constexpr float infinity = std::numeric_limits<float>::infinity();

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

template <typename Vector>
[[gnu::always_inline]] inline auto lane_sum(const Vector& v) {
    auto total = v[0];
    for (std::size_t k = 1; k < sizeof v / sizeof v[0]; ++k) total += v[k];
    return total;
}

// The vector types of a width: as wide as the build's registers, so that every operation is one
// instruction (a vector wider than the registers makes the compiler take comparisons lane by lane).
#define VECTOR_TYPES(bytes)                                         \
    using u32v = std::uint32_t __attribute__((vector_size(bytes))); \
    using i32v = std::int32_t __attribute__((vector_size(bytes)));  \
    using f32v = float __attribute__((vector_size(bytes)));         \
    using f32h = float __attribute__((vector_size((bytes) / 2)));   \
    using f64h = double __attribute__((vector_size(bytes)));        \
    static constexpr int lanes = (bytes) / 4
struct width_128 {
    VECTOR_TYPES(16);
};
struct width_256 {
    VECTOR_TYPES(32);
};
struct width_512 {
    VECTOR_TYPES(64);
};
#undef VECTOR_TYPES

// The samples a vector at a time; counts kept in 32-bit lanes, added up every block_steps steps.
template <class Width>
struct vector_sums {
    using u32v = typename Width::u32v;
    using i32v = typename Width::i32v;
    using f32v = typename Width::f32v;
    using f32h = typename Width::f32h;
    using f64h = typename Width::f64h;
    static constexpr int Lanes = Width::lanes;
    static constexpr std::int64_t block_steps = std::int64_t{1} << 24;

    // Half of the lanes, from lane `first` on, in double precision (an out parameter: a vector returned by
    // value would change the calling convention between the builds).
    template <std::size_t first, std::size_t... k>
    [[gnu::always_inline]] static void half(const f32v& v, f64h& out, std::index_sequence<k...>) {
        out = __builtin_convertvector(__builtin_shufflevector(v, v, (first + k)...), f64h);
    }

    template <bool swapped>
    [[gnu::always_inline]] static void add_steps(const float* samples, std::int64_t steps, float full_scale,
                                                 sums& s) {
        f64h sum{}, squares{};
        f32v peak{}, low = f32v{} + infinity, high = f32v{} - infinity;
        i32v nonfinite{}, clipped{};
        constexpr auto halves = std::make_index_sequence<Lanes / 2>();
        for (std::int64_t step = 0; step < steps; ++step) {
            u32v bits;
            std::memcpy(&bits, samples + step * Lanes, sizeof bits);
            if constexpr (swapped)
                bits = bits >> 24 | (bits >> 8 & 0xFF00) | (bits << 8 & 0xFF0000) | bits << 24;
            // A sample that is not finite counts as 0 below: it is kept out of the sums and the peak by
            // being counted apart, and out of the dead test, which it fails by its count alone.
            const i32v finite = (bits & exponent_bits) != exponent_bits;  // -1 in a finite sample's lane
            const u32v kept = bits & (u32v)finite;
            const f32v value = (f32v)kept;
            const f32v magnitude = (f32v)(kept & magnitude_bits);
            f64h value_low, value_high;
            half<0>(value, value_low, halves);
            half<Lanes / 2>(value, value_high, halves);
            sum += value_low + value_high;
            squares += value_low * value_low + value_high * value_high;
            peak = magnitude > peak ? magnitude : peak;
            low = value < low ? value : low;
            high = value > high ? value : high;
            nonfinite -= ~finite;
            clipped -= magnitude >= full_scale;
        }
        s.sum += lane_sum(sum);
        s.squares += lane_sum(squares);
        for (int k = 0; k < Lanes; ++k) {
            s.peak = std::max(s.peak, peak[k]);
            s.low = std::min(s.low, low[k]);
            s.high = std::max(s.high, high[k]);
        }
        s.nonfinite += lane_sum(nonfinite);
        s.clipped += lane_sum(clipped);
    }

    template <bool swapped>
    [[gnu::always_inline]] static sums of(const float* samples, std::int64_t count, float full_scale) {
        sums s;
        const std::int64_t steps = count / Lanes;
        for (std::int64_t step = 0; step < steps; step += block_steps)
            add_steps<swapped>(samples + step * Lanes, std::min(block_steps, steps - step), full_scale, s);
        for (std::int64_t k = steps * Lanes; k < count; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, samples + k, sizeof bits);
            s.add(std::bit_cast<float>(swapped ? __builtin_bswap32(bits) : bits), full_scale);
        }
        return s;
    }
};

using sum_function = sums(const float* samples, std::int64_t count, float full_scale, bool swapped);

// A build of the loop for each decoder version, run under the version the decoders run under.
sums sum_baseline(const float* samples, std::int64_t count, float full_scale, bool swapped) {
    return swapped ? vector_sums<width_128>::of<true>(samples, count, full_scale)
                   : vector_sums<width_128>::of<false>(samples, count, full_scale);
}

#if defined(__x86_64__) && defined(__ELF__)
__attribute__((target("avx2,fma"))) sums sum_avx2(const float* samples, std::int64_t count, float full_scale,
                                                  bool swapped) {
    return swapped ? vector_sums<width_256>::of<true>(samples, count, full_scale)
                   : vector_sums<width_256>::of<false>(samples, count, full_scale);
}

__attribute__((target("arch=x86-64-v4"))) sums sum_avx512(const float* samples, std::int64_t count,
                                                          float full_scale, bool swapped) {
    return swapped ? vector_sums<width_512>::of<true>(samples, count, full_scale)
                   : vector_sums<width_512>::of<false>(samples, count, full_scale);
}
#endif

sum_function* sum_for(decoder_version version) {
#if defined(__x86_64__) && defined(__ELF__)
    if (version == decoder_version::avx512) return sum_avx512;
    if (version == decoder_version::avx2) return sum_avx2;
#else
    (void)version;
#endif
    return sum_baseline;
}

}  // namespace

trace_statistics statistics_of(const float* samples, std::int64_t count, std::int64_t cut, std::endian order,
                               std::optional<float> full_scale) {
    trace_statistics out;
    out.cut = std::clamp<std::int64_t>(cut, 0, count);
    const std::int64_t held = count - out.cut;
    const float scale = full_scale.value_or(infinity);
    const sums s = sum_for(active_decoder_version())(samples, held, scale, order != std::endian::native);
    out.nonfinite = s.nonfinite;
    out.clipped = s.clipped;
    const std::int64_t finite = held - s.nonfinite;
    if (finite > 0) {
        out.mean = s.sum / static_cast<double>(finite);
        out.rms = std::sqrt(s.squares / static_cast<double>(finite));
        out.peak = s.peak;
    }
    // One value throughout: every sample finite and equal, or none finite.
    out.dead = held > 0 && (finite == 0 || (s.low == s.high && s.nonfinite == 0));
    return out;
}
