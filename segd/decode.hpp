// Screening of SEG-D data format codes and conversion of the demultiplexed sample formats into 32-bit
// floats, in the host's byte order or big-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "io/stream.hpp"

// Ends the run through err, with the message of its format, for a code without bit 15 (multiplexed,
// illegal or unknown formats); returns for every demultiplexed code.
void screen_format_code(std::uint16_t format_code);

// The formats that only Revision 3 records have: 8080, and Revision 3.1's little-endian 9036, 9038, 9058
// and 9080.
bool is_rev3_format(std::uint16_t format_code);
// Ends the run through err, as for a code no decoder knows, for one of them in a record of Revision 0 to
// 2.1, where they are not defined.
void require_format_before_rev3(std::uint16_t format_code);

// A demultiplexed format that a decoder knows: its code and decoding unit, `unit_samples` samples in
// `unit_bytes` bytes (the last unit of a trace may be used in part).
struct sample_format {
    std::uint16_t code;
    int unit_bytes;
    int unit_samples;
};

// The format of a code, or null when no decoder knows it: found once for the traces of a record, so that
// the functions below that take a format do not search for it per trace. Those that take a code find it
// themselves, and end the run through err for a code no decoder knows, as require_sample_format does.
const sample_format* find_sample_format(std::uint16_t format_code);
const sample_format& require_sample_format(const sample_format* format, std::uint16_t format_code);

struct sample_unit {
    int bytes;
    int samples;
};
sample_unit sample_unit_of(const sample_format& format);
sample_unit sample_unit_of(std::uint16_t format_code);

// The largest magnitude that a format's samples can take, the level at which a channel clips: the integer
// formats' largest value, and the exponent formats' largest mantissa at their largest exponent. None for
// the IEEE and hexadecimal floating-point formats, whose range is no recorder's full scale.
std::optional<float> full_scale_of(std::uint16_t format_code);

// Converts `count` samples read from `in` at a trace's first sample byte into samples[0..count), stored in
// sample_order: native for trace records, big for SEG-Y (on a big-endian host the same thing). Bytes past
// the end of the input read as 0xFF. twos_complement: the Sercel reading of 8015, 8022 and 8024. Returns
// how many of the samples, from the first, the input held whole: `count` unless it ended inside them.
int decode_samples(const sample_format& format, int count, bool twos_complement, std::endian sample_order,
                   byte_stream* in, float* samples);
int decode_samples(std::uint16_t format_code, int count, bool twos_complement, std::endian sample_order,
                   byte_stream* in, float* samples);

// Consumes the rest of a trace of `recorded` samples whose first `decoded` were decoded (the samples a
// trace record cannot hold), or what is left of the input when that is less.
void skip_samples(const sample_format& format, std::int64_t recorded, int decoded, byte_stream* in);
void skip_samples(std::uint16_t format_code, std::int64_t recorded, int decoded, byte_stream* in);

// The builds of the conversions: for any x86-64 processor (VARNOCK_CPU=default), for AVX2 and for AVX-512
// (x86-64-v4, with table lookups where the processor has VBMI too). Every build gives the same samples bit
// for bit; a run takes the widest the processor has, or the one VARNOCK_CPU names.
enum class decoder_version { baseline, avx2, avx512 };
inline constexpr decoder_version decoder_versions[] = {decoder_version::baseline, decoder_version::avx2,
                                                       decoder_version::avx512};
// As VARNOCK_CPU names it: "default", "avx2", "avx512".
const char* decoder_version_name(decoder_version version);
bool decoder_version_available(decoder_version version);
// Settles the build of the run, from VARNOCK_CPU when it is set and not empty, and returns it; ends the run
// through err for a value that names no build or one this processor cannot run. The first decoding settles
// it when nothing did before.
decoder_version choose_decoder_version();
// Converts with `version` from now on; false, and nothing changed, when the processor cannot run it.
bool use_decoder_version(decoder_version version);
// The version the conversions run with now (settled as the first decoding would, when nothing did before):
// for other vector loops of the run that are built for each version.
decoder_version active_decoder_version();
