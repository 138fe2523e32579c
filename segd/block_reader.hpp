// Reading a SEG-D block into the record that mirrors it, and its size for a listing, for the readers of
// every revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "io/stream.hpp"
#include "segd/header_fields.hpp"

// Takes exactly sizeof(Record) bytes, whether or not the input runs out on the way (the bytes past its
// end are stored as 0xFF, as the sample decoders read them), and copies them into the record, whose
// members sit at their block positions. The 16-bit members then still hold their two bytes as recorded;
// the caller forms them by the block's field table (form_words). A block whose bytes are all at hand is taken
// in one go, which changes neither indication.
template <typename Record>
int read_block(Record& block, byte_stream* in) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (const unsigned char* at_hand = sfreserve(in, sizeof(Record))) {
        std::memcpy(&block, at_hand, sizeof(Record));
    } else {
        unsigned char bytes[sizeof(Record)];
        const std::size_t read = sfread(in, bytes, sizeof bytes);
        std::memset(bytes + read, 0xFF, sizeof bytes - read);
        std::memcpy(&block, bytes, sizeof bytes);
    }
    return sfeof(in) || sferror(in) ? 1 : 0;
}

// Reads a block that has a field table, and forms its 16-bit members by it.
template <const auto& table, typename Record>
int read_fields(Record& block, byte_stream* in) {
    const int status = read_block(block, in);
    form_words<table>(block);
    return status;
}

// The byte count that a listing's banner shows.
template <typename Record>
constexpr int block_bytes(const Record&) {
    return static_cast<int>(sizeof(Record));
}
