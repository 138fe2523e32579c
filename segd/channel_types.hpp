// The channel types of a channel set descriptor, one table per revision: the types each revision defines
// and the SEG-Y trace identification code of their traces. Revisions 0 to 2 record the type in the high
// nibble of descriptor byte 11 (the whole byte read), Revision 3 in the whole of byte 4; 0x10 is seismic in
// both.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr std::uint8_t channel_type_seismic = 0x10;
// The code of a trace of an auxiliary type with no code of its own ("dummy").
inline constexpr std::int16_t trace_id_dummy = 3;

// The SEG-Y trace identification code of a channel type; nothing for a type that the revision does not
// define.
std::optional<std::int16_t> rev2_trace_id_code(std::uint8_t channel_type);
std::optional<std::int16_t> rev3_trace_id_code(std::uint8_t channel_type);

constexpr bool is_seismic_channel_type(std::uint8_t channel_type) {
    return channel_type == channel_type_seismic;
}
