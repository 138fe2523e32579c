// The channel type tables.
#include "segd/channel_types.hpp"

#include <array>

namespace {

struct channel_type_row {
    std::uint8_t type;
    std::int16_t trace_id_code;
};

constexpr std::int16_t seismic = 1, time_break = 4, up_hole = 5, sweep = 6, time_counter = 7, water_break = 8,
                       dummy = trace_id_dummy;

constexpr channel_type_row rev2_types[] = {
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

constexpr channel_type_row rev3_types[] = {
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

constexpr std::array<std::int16_t, 256> rev2_codes = codes_of(rev2_types);
constexpr std::array<std::int16_t, 256> rev3_codes = codes_of(rev3_types);

std::optional<std::int16_t> code_in(const std::array<std::int16_t, 256>& codes, std::uint8_t type) {
    if (codes[type] == 0) return std::nullopt;
    return codes[type];
}

}  // namespace

std::optional<std::int16_t> rev2_trace_id_code(std::uint8_t channel_type) {
    return code_in(rev2_codes, channel_type);
}

std::optional<std::int16_t> rev3_trace_id_code(std::uint8_t channel_type) {
    return code_in(rev3_codes, channel_type);
}
