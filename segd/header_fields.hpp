// The field tables of the SEG-D header blocks: one table per block, a row per field keyed by its first
// byte number, with its width and encoding. A block's record (segd/segd.hpp, segd/segd_rev3.hpp) has one
// member per row, pinned to it at compile time; the readers form the 16-bit members from their bytes by the
// table, the decoders and listings take a field's number through its row's encoding (the bytes they list
// as recorded from the member), and the test writer (segdgen/) puts every field where its row says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

enum class field_encoding : std::uint8_t {
    bcd,            // packed decimal digits, high nibble first; nibbles taken at face value (0-15)
    binary,         // unsigned big-endian
    signed_binary,  // two's complement big-endian
    nibbles,        // a byte of two 4-bit fields, each of its own meaning
    fixed_point,    // a signed 24-bit integer part, then a 16-bit binary fraction, big-endian
    ieee,           // IEEE floating point, big-endian: one or more numbers of 4 or 8 bytes
    text,           // ASCII
    bytes,          // kept as recorded: constants, spares, the block type, bytes of a maker's meaning
};

struct header_field {
    int byte;   // the first, counted from 1
    int width;  // in bytes
    field_encoding encoding;
    // Held in a 16-bit member as first byte x 256 + second byte, which the reader forms from the bytes as
    // recorded; every other member keeps its bytes as recorded.
    bool word = false;

    constexpr std::size_t offset() const { return static_cast<std::size_t>(byte - 1); }
    constexpr int last_byte() const { return byte + width - 1; }
};
inline constexpr bool word16 = true;  // for the rows of 16-bit members

// Whether the rows cover bytes 1 to `size` in order, each once, with every 16-bit member at an even offset.
constexpr bool tiles_block(std::span<const header_field> table, std::size_t size) {
    int next = 1;
    for (const header_field& f : table) {
        if (f.byte != next || f.width < 1) return false;
        if (f.word && (f.width != 2 || f.offset() % 2 != 0)) return false;
        next += f.width;
    }
    return static_cast<std::size_t>(next - 1) == size;
}

// Whether a record's member (its offset and size) is the field.
constexpr bool pinned(const header_field& f, std::size_t offset, std::size_t size) {
    return f.offset() == offset && static_cast<std::size_t>(f.width) == size;
}
// Pins member M of a record to the field of the same name in namespace FIELDS.
#define SEGD_PINNED(RECORD, FIELDS, M) \
    static_assert(pinned(FIELDS::M, offsetof(RECORD, M), sizeof(RECORD::M)))

// Forms the 16-bit member at `offset` of a block read as recorded (read_block) into its value, whatever the
// host's byte order.
inline void form_word(std::uint8_t* block, std::size_t offset) {
    std::uint8_t* at = block + offset;
    const auto value = static_cast<std::uint16_t>(at[0] << 8 | at[1]);
    std::memcpy(at, &value, sizeof value);
}

// Forms every 16-bit member of a block by its table: unrolled at compile time, so that a trace header costs
// what its one 16-bit member does.
template <const auto& table, typename Record>
void form_words(Record& record) {
    static_assert(tiles_block(table, sizeof(Record)));
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    [&]<std::size_t... row>(std::index_sequence<row...>) {
        ((table[row].word ? form_word(bytes, table[row].offset()) : void()), ...);
    }
    (std::make_index_sequence<std::size(table)>{});
}

// The bits of a field of a record as read and formed: the member's value for a 16-bit member, else its bytes
// as one big-endian number (fields of up to 8 bytes). Inline, so that a field known where it is read costs
// what reading its bytes by hand does.
inline std::uint64_t field_bits(std::span<const std::uint8_t> block, const header_field& f) {
    const std::uint8_t* at = block.data() + f.offset();
    if (f.word) {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    std::uint64_t bits = 0;
    for (int k = 0; k < f.width && k < 8; ++k) bits = bits << 8 | at[k];
    return bits;
}

// The value its encoding gives: the digits of a BCD field, the number of a binary one (signed ones
// sign-extended); the bits of any other field.
inline std::int64_t field_value(std::span<const std::uint8_t> block, const header_field& f) {
    if (f.encoding == field_encoding::bcd) {
        // A byte at a time, so that a field known at compile time decodes in a few instructions.
        const auto digits_of = [](unsigned byte) {
            return static_cast<std::int64_t>((byte >> 4) * 10 + (byte & 0x0F));
        };
        if (f.word) {
            const auto value = static_cast<unsigned>(field_bits(block, f));
            return digits_of(value >> 8) * 100 + digits_of(value & 0xFF);
        }
        std::int64_t digits = 0;
        for (int k = 0; k < f.width; ++k) digits = digits * 100 + digits_of(block[f.offset() + k]);
        return digits;
    }
    const std::uint64_t bits = field_bits(block, f);
    if (f.encoding == field_encoding::signed_binary) {
        const int unused = 64 - 8 * f.width;
        return static_cast<std::int64_t>(bits << unused) >> unused;
    }
    return static_cast<std::int64_t>(bits);
}

// The bytes of a record, for the functions above.
template <typename Record>
std::span<const std::uint8_t> bytes_of(const Record& record) {
    return {reinterpret_cast<const std::uint8_t*>(&record), sizeof record};
}

// The value of a field of a record by its encoding.
template <typename Record>
std::int64_t value_of(const Record& record, const header_field& f) {
    return field_value(bytes_of(record), f);
}
