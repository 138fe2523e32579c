// The channel set descriptors and descale multipliers of a shot, kept from shot to shot.
#pragma once

#include "segd/segd.hpp"

// Scan types are counted by two BCD digits, so there are at most 165 of them.
inline constexpr int max_scan_types = 165;

// [scan type][channel set]. They grow to fit the largest shot of the run, so scan_types and
// sets_per_scan_type may exceed the current shot's counts.
struct channel_set_tables {
    segd_channel_set_header** csd = nullptr;
    float** mmp = nullptr;  // only with gain
    int scan_types = 0;
    int sets_per_scan_type = 0;

    channel_set_tables() = default;
    channel_set_tables(const channel_set_tables&) = delete;
    channel_set_tables& operator=(const channel_set_tables&) = delete;
    ~channel_set_tables();
};

// Makes the tables hold at least scan_types x sets entries, with the multipliers when with_gain is set;
// ends the run when they cannot be had. Every shot refills them, so enlarging them needs no copy.
void fit_tables(channel_set_tables& tables, int scan_types, int sets, bool with_gain);

// 2 raised to the descale exponent of bytes 7-8: sign bit, then 15 bits of 2^-10 units.
float descale_multiplier(const segd_channel_set_header& csh, descale_byte_order order);
