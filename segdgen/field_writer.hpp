// Fields of SEG-D blocks written at their byte numbers, or where the blocks' field tables (segd/) put them:
// big-endian binary, packed decimal digits and their escapes, and the byte overrides of the writer's
// descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "segd/header_fields.hpp"
#include "segdgen/segd_writer.hpp"

namespace segd_writer {

inline void put_be(std::uint8_t* at, int width, std::uint64_t value) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value & 0xFF);
}

// Writes the fields of one block (or of a group of blocks) at byte numbers counted from 1. Packed decimal
// fields end at the low nibble of their last byte, the higher digits going back one nibble each.
struct field_writer {
    std::span<std::uint8_t> b;

    void byte(int number, std::uint8_t value) const { b[number - 1] = value; }

    void be(int first, int width, std::uint64_t value, const char* what) const {
        if (width < 8 && value >> (8 * width) != 0)
            throw std::invalid_argument(std::string(what) + " does not fit " + std::to_string(width) +
                                        " bytes");
        put_be(&b[first - 1], width, value);
    }

    // Nibble `index` counted back from the low nibble (0) of byte `last`.
    void nibble(int last, int index, unsigned value) const {
        std::uint8_t& at = b[last - 1 - index / 2];
        at = static_cast<std::uint8_t>(index % 2 == 0 ? (at & 0xF0) | value : (at & 0x0F) | value << 4);
    }

    void bcd(int last, int digits, std::uint64_t value, const char* what) const {
        const std::uint64_t given = value;
        for (int i = 0; i < digits; ++i, value /= 10) nibble(last, i, static_cast<unsigned>(value % 10));
        if (value != 0)
            throw std::invalid_argument(std::string(what) + " " + std::to_string(given) + " does not fit " +
                                        std::to_string(digits) + " BCD digits");
    }

    // A packed decimal field, or its escape: every nibble 0xF.
    void bcd_or_all_ones(int last, int digits, std::uint64_t value, bool all_ones, const char* what) const {
        if (!all_ones) return bcd(last, digits, value, what);
        for (int i = 0; i < digits; ++i) nibble(last, i, 0xF);
    }

    // A field where its table row puts it: a byte, a big-endian number of its width, packed decimal
    // digits filling it.
    void byte(const header_field& f, std::uint8_t value) const { byte(f.byte, value); }
    void be(const header_field& f, std::uint64_t value, const char* what) const {
        be(f.byte, f.width, value, what);
    }
    void bcd(const header_field& f, std::uint64_t value, const char* what) const {
        bcd(f.last_byte(), 2 * f.width, value, what);
    }
    void bcd_or_all_ones(const header_field& f, std::uint64_t value, bool all_ones, const char* what) const {
        bcd_or_all_ones(f.last_byte(), 2 * f.width, value, all_ones, what);
    }

    void apply(const byte_overrides& raw) const {
        for (const auto& [number, value] : raw) {
            if (number < 1 || static_cast<std::size_t>(number) > b.size())
                throw std::invalid_argument("override of byte " + std::to_string(number) + " beyond its " +
                                            std::to_string(b.size()) + " bytes");
            byte(number, value);
        }
    }
};

inline void append(bytes& out, std::span<const std::uint8_t> part) {
    out.insert(out.end(), part.begin(), part.end());
}

}  // namespace segd_writer
