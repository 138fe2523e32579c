// The channel types of a channel set descriptor, one table per revision: the types each revision defines
// and the SEG-Y trace identification code of their traces. Revisions 0 to 2 record the type in the high
// nibble of descriptor byte 11 (the whole byte read), Revision 3 in the whole of byte 4; 0x10 is seismic in
// both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

inline constexpr std::uint8_t channel_type_seismic = 0x10;
// The code of a trace of an auxiliary type with no code of its own ("dummy").
inline constexpr std::int16_t trace_id_dummy = 3;
inline constexpr std::int16_t trace_id_dead = 2;  // SEG-Y's code of a trace whose samples are not all there

namespace channel_type_tables {

struct channel_type_row {
    std::uint8_t type;
    std::int16_t trace_id_code;
};

inline constexpr std::int16_t seismic = 1, time_break = 4, up_hole = 5, sweep = 6, time_counter = 7,
                              water_break = 8, dummy = trace_id_dummy;

inline constexpr channel_type_row rev2_types[] = {
    {0x00, dummy},         // unused
    {0x10, seismic},       //
    {0x20, time_break},    //
    {0x30, up_hole},       //
    {0x40, water_break},   //
    {0x50, time_counter},  //
    {0x60, dummy},         // external data
    {0x70, dummy},         // other
    {0x80, dummy},         // signature, unfiltered
    {0x90, dummy},         // signature, filtered
    {0xC0, dummy},         // auxiliary data trailer
};

inline constexpr channel_type_row rev3_types[] = {
    {0x00, dummy},         // unused
    {0x10, seismic},       //
    {0x11, dummy},         // electromagnetic
    {0x20, time_break},    //
    {0x21, time_break},    // clock time break
    {0x22, time_break},    // field time break
    {0x30, up_hole},       //
    {0x40, water_break},   //
    {0x50, time_counter},  //
    {0x60, dummy},         // external data
    {0x61, dummy},         // acoustic range measurement
    {0x62, dummy},         // acoustic reference, measured
    {0x63, dummy},         // acoustic reference, nominal
    {0x70, dummy},         // other
    {0x80, dummy},         // signature, unfiltered
    {0x90, dummy},         // signature, filtered
    {0x91, dummy},         // source signature, unfiltered
    {0x92, dummy},         // source signature, filtered
    {0x93, dummy},         // source signature, estimated
    {0x94, dummy},         // source signature, measured
    {0x95, dummy},         // source base plate
    {0x96, sweep},         // source reference sweep
    {0x97, dummy},         // source other
    {0x98, dummy},         // source reference pilot
    {0x99, dummy},         // source mass
    {0x9A, dummy},         // source excitation
    {0x9B, dummy},         // source valve
    {0x9C, dummy},         // source overload
    {0xA0, dummy},         // auxiliary data trailer (no longer used)
    {0xB0, sweep},         // true reference sweep
    {0xB1, sweep},         // radio reference sweep
    {0xB2, sweep},         // radio similarity signal
    {0xB3, sweep},         // wireline reference sweep
    {0xC0, dummy},         // depth
    {0xC1, dummy},         // wind
    {0xC2, dummy},         // current
    {0xC3, dummy},         // voltage
    {0xC4, dummy},         // velocity
    {0xC5, dummy},         // acceleration
    {0xC6, dummy},         // pressure
    {0xC7, dummy},         // tension
    {0xC8, dummy},         // tilt measurement
    {0xC9, dummy},         // angle measurement
    {0xF0, dummy},         // calibration trace
};

// Every byte's code, looked up once a trace: 0 for a type the table does not hold.
template <std::size_t n>
constexpr std::array<std::int16_t, 256> codes_of(const channel_type_row (&rows)[n]) {
    std::array<std::int16_t, 256> codes{};
    for (const channel_type_row& row : rows) codes[row.type] = row.trace_id_code;
    return codes;
}

inline constexpr std::array<std::int16_t, 256> rev2_codes = codes_of(rev2_types);
inline constexpr std::array<std::int16_t, 256> rev3_codes = codes_of(rev3_types);

}  // namespace channel_type_tables

// The SEG-Y trace identification code of a channel type; nothing for a type that the revision does not
// define. Inline: every trace looks its type up.
inline std::optional<std::int16_t> rev2_trace_id_code(std::uint8_t channel_type) {
    const std::int16_t code = channel_type_tables::rev2_codes[channel_type];
    return code != 0 ? std::optional<std::int16_t>(code) : std::nullopt;
}
inline std::optional<std::int16_t> rev3_trace_id_code(std::uint8_t channel_type) {
    const std::int16_t code = channel_type_tables::rev3_codes[channel_type];
    return code != 0 ? std::optional<std::int16_t>(code) : std::nullopt;
}

constexpr bool is_seismic_channel_type(std::uint8_t channel_type) {
    return channel_type == channel_type_seismic;
}
