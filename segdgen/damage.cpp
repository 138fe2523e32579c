// The damage table of the hostile-input tests.
#include "segdgen/damage.hpp"

namespace segd_writer {

namespace {

// Pairs names with functions that overwrite header fields of a shot in place, leaving its traces
// and blocks as they were. find_damage picks one entry by name, and shot_damages exposes the whole
// table. hostile_base_shot gives options for a shot with the parts that the entries write to.
constexpr shot_damage damages[] = {
    {"channel_sets_per_scan_type_65535",
     [](shot& s) {
         // All ones here defers to the two-byte binary count in block 2, where 0xFFFF is 65535.
         s.gh1_raw[29] = 0xFF;
         s.gh2_raw[4] = s.gh2_raw[5] = 0xFF;
     }},
    {"extended_header_blocks_65535",
     [](shot& s) {
         s.gh1_raw[31] = 0xFF;
         s.gh2_raw[6] = s.gh2_raw[7] = 0xFF;
     }},
    {"external_header_blocks_65535",
     [](shot& s) {
         s.gh1_raw[32] = 0xFF;
         s.gh2_raw[8] = s.gh2_raw[9] = 0xFF;
     }},
    {"scan_types_165_of_165_channel_sets_block_2_of_another_revision",
     [](shot& s) {
         // Taken as two decimal digits, 0xFF is 15 * 10 + 15 = 165.
         s.gh1_raw[28] = s.gh1_raw[29] = 0xFF;
         s.gh2_raw[11] = 0x02;
     }},
    {"channels_9999_in_the_channel_set",
     [](shot& s) {
         s.scan_types[0].channel_sets[0].raw[9] = s.scan_types[0].channel_sets[0].raw[10] = 0x99;
     }},
    {"trace_header_extensions_255", [](shot& s) { s.traces[0].header_raw[10] = 0xFF; }},
    {"samples_16777215_in_the_first_extension",
     [](shot& s) {
         s.traces[0].extension_raw[8] = s.traces[0].extension_raw[9] = s.traces[0].extension_raw[10] = 0xFF;
     }},
    {"record_length_1599_at_a_sample_interval_of_1_16_ms",
     [](shot& s) {
         s.gh1_raw[23] = 0x01;
         s.gh1_raw[26] = 0x85;
         s.gh1_raw[27] = 0x99;
         s.scan_types[0].channel_sets[0].end_time = 0;
     }},
    {"extended_record_length_16777215_ms",
     [](shot& s) {
         // The low half of this byte and the next form FFF, which defers to the three-byte length
         // in block 2.
         s.gh1_raw[26] = 0x8F;
         s.gh1_raw[27] = 0xFF;
         s.gh2_raw[15] = s.gh2_raw[16] = s.gh2_raw[17] = 0xFF;
         s.scan_types[0].channel_sets[0].end_time = 0;
     }},
    {"general_trailer_blocks_65535", [](shot& s) { s.gh2_raw[13] = s.gh2_raw[14] = 0xFF; }},
};

}  // namespace

const std::span<const shot_damage> shot_damages = damages;

// The result points into the static table, so it stays valid; an unknown name gives null.
const shot_damage* find_damage(std::string_view name) {
    for (const shot_damage& d : damages) {
        if (name == d.name) return &d;
    }
    return nullptr;
}

shot_options hostile_base_shot() {
    // Entries index extension_raw and gh2_raw unchecked, so keep at least one extension and block
    // 2.
    return {.format_code = 0x8036,
            .traces_per_set = 3,
            .samples = 10,
            .extensions = 1,
            .trailers = 1,
            .headers = header_layout::block_2};
}

}  // namespace segd_writer
