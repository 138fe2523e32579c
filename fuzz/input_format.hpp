// The layout of fuzz inputs, shared by the fuzz targets and the seed generator that writes their corpus.
//
// Conversion inputs (fuzz_stream, fuzz_block): the last run_choice_bytes bytes choose the run's parameters,
// the bytes before them are the tape. fuzz_stream takes the tape as one byte stream; fuzz_block as a tape
// file (segdgen/tape_file.hpp: each read a 4-byte little-endian length and its bytes, 0 a file mark,
// 0xFFFFFFFF a failed read), played as it comes, a read cut short by the end of the input included.
//
// Decoder inputs (fuzz_decode): a decode_call of decode_call_bytes bytes, then the sample bytes.
//
// Parameter store inputs (fuzz_par): fields separated by NUL bytes; the first is the text of the parameter
// file, each further one a command-line word, where the word "par=@" names the parameter file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz_input {

using byte_span = std::span<const std::uint8_t>;
using bytes = std::vector<std::uint8_t>;

// ---- Conversion inputs ----

// One byte per parameter; the harness maps each byte onto the parameter's range of interest.
struct run_choice {
    std::uint8_t aux = 0;      // bit 0; bit 1 is segy, bit 2 segy_ext, bit 3 attributes
    std::uint8_t gain = 0;     // bit 0
    std::uint8_t ns = 0;       // below 0x80: 0; else a value from a small table
    std::uint8_t verbose = 0;  // modulo 3
    std::uint8_t ptmin = 1;    // modulo 4
    std::uint8_t errmax = 0;   // modulo 4; block mode only
};
inline constexpr std::size_t run_choice_bytes = 6;

// Takes the choice off the end of input; an input shorter than a choice is all tape, with every byte 0.
inline run_choice take_run_choice(byte_span& input) {
    if (input.size() < run_choice_bytes) return run_choice{.ptmin = 0};
    const std::uint8_t* c = input.data() + input.size() - run_choice_bytes;
    input = input.first(input.size() - run_choice_bytes);
    return {c[0], c[1], c[2], c[3], c[4], c[5]};
}

inline void append_run_choice(bytes& out, const run_choice& c) {
    out.insert(out.end(), {c.aux, c.gain, c.ns, c.verbose, c.ptmin, c.errmax});
}

// ---- Decoder inputs ----

struct decode_call {
    std::uint8_t code[2] = {0x80, 0x58};  // the format code as recorded, used when use_code is set
    std::uint8_t flags = 0;               // bits 0-3 the decode_flags, 4-7 the scale shift
    std::uint8_t nominal_count[3] = {};   // 24-bit two's complement, big-endian, then scaled
    std::uint8_t block_length[3] = {};    // 24-bit two's complement, big-endian, then scaled
    std::uint8_t extensions = 0;
};
inline constexpr std::size_t decode_call_bytes = 10;
static_assert(sizeof(decode_call) == decode_call_bytes);

enum decode_flag : std::uint8_t {
    block_mode = 1,
    sercel = 2,
    use_code = 4,           // else the code is the known format code[1] % 9 names
    descriptor_stream = 8,  // a file stream rather than a memory stream
};

// A count or length of the call: its 24 bits as they are for scale 0, else shifted right by 8 or more,
// so that most calls ask for traces of at most 32767 samples (a trace the input does not hold is read to
// its end byte by byte, which is slow) and some for traces of millions.
inline int scaled_be24(const std::uint8_t (&b)[3], std::uint8_t flags) {
    const std::uint32_t value = std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
    const int scale = flags >> 4;
    return (static_cast<int>(value ^ 0x800000u) - 0x800000) >> (scale == 0 ? 0 : 8 + scale / 2);
}

inline void put_be24(std::uint8_t (&b)[3], int value) {
    const auto bits = static_cast<std::uint32_t>(value);
    b[0] = static_cast<std::uint8_t>(bits >> 16);
    b[1] = static_cast<std::uint8_t>(bits >> 8);
    b[2] = static_cast<std::uint8_t>(bits);
}

// ---- Parameter store inputs ----

inline constexpr char parameter_file_word[] = "par=@";

}  // namespace fuzz_input
