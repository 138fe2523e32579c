// The recorder profiles and the makers' tests.
#include "segd/recorders.hpp"

#include <algorithm>

#include "segd/trace_attributes.hpp"

namespace {

// Maker codes are compared with the header byte undecoded, so manufacturer 13 is written 0x13, not
// decimal 13.
constexpr std::uint8_t manufacturer_sercel = 0x13;
constexpr std::uint8_t manufacturer_fairfield = 0x20;
constexpr std::uint8_t manufacturer_smartsolo = 0x61;

// What a two-digit BCD field of all ones decodes to, since nibbles are taken at face value: 0xFF
// gives 15 x 10 + 15 = 165.
constexpr int all_ones_2_digits = 165;
// 32 blocks of 32 bytes; evidence_of caps the extended header size here, and sercel_428 tests for
// exactly this value.
constexpr std::size_t layout_extended_bytes = 1024;

// Byte 7 holds the high-order part of the descale multiplier in the maker's layouts recognised by their
// block counts.
constexpr descale_byte_order swapped_descale{.low = 1, .high = 0};

// Looks at block counts alone; identify_recorder has already matched the manufacturer code, and
// the revision plays no part.
bool sercel_sn358(const recorder_evidence& e) {
    const segd_block_counts& c = e.counts;
    return c.scan_types == 2 && c.general_header_blocks == 2 && c.external_blocks == 8 &&
           c.skew_blocks == 8 && c.channel_sets == 12;
}

bool sercel_by_counts(const recorder_evidence& e) {
    const segd_block_counts& c = e.counts;
    return c.scan_types == 1 && c.general_header_blocks == 9 && c.external_blocks == 11 &&
           c.skew_blocks == 76 && c.extended_blocks == 99 && c.channel_sets == 44;
}

// The node systems of the same maker write revision 2 files with other contents in E5.
bool sercel_428(const recorder_evidence& e) {
    // Because evidence_of caps the size, equality here means 32 extended blocks or more, not
    // exactly 32.
    return e.revision_major == 1 && e.extended_bytes == layout_extended_bytes;
}

bool fairfield_rg16(const recorder_evidence& e) {
    return e.revision_major == 1 && e.revision_minor == 6;
}

// Accepts every minor revision of revision 2.
bool smartsolo(const recorder_evidence& e) {
    return e.revision_major == 2;
}

// The fallback, kept out of profiles because its test is null and identify_recorder calls the test
// of each row whose code matches.
constexpr recorder_profile standard{.layout_name = "standard",
                                    .maker = "STANDARD LAYOUT",
                                    .manufacturer_code = 0,
                                    .test = nullptr,
                                    .twos_complement = false,
                                    .sn358_extension = false,
                                    .descale = {},
                                    .layout = recorder_layout::standard,
                                    .extensions = 0,
                                    .decode_record = nullptr,
                                    .decode_trace = nullptr};

// In the order of the tests: the first that a record passes decides. The two layouts of manufacturer 13
// told by their block counts change only how samples and descale multipliers are read.
constexpr recorder_profile profiles[] = {
    {.layout_name = "standard",
     .maker = "STANDARD LAYOUT",
     .manufacturer_code = manufacturer_sercel,
     .test = sercel_sn358,
     .twos_complement = true,
     .sn358_extension = true,
     .descale = swapped_descale,
     .layout = recorder_layout::standard,
     .extensions = 0,
     .decode_record = nullptr,
     .decode_trace = nullptr},
    {.layout_name = "standard",
     .maker = "STANDARD LAYOUT",
     .manufacturer_code = manufacturer_sercel,
     .test = sercel_by_counts,
     .twos_complement = true,
     .sn358_extension = false,
     .descale = swapped_descale,
     .layout = recorder_layout::standard,
     .extensions = 0,
     .decode_record = nullptr,
     .decode_trace = nullptr},
    {.layout_name = "sercel_428",
     .maker = "SERCEL 408UL/428XL",
     .manufacturer_code = manufacturer_sercel,
     .test = sercel_428,
     .twos_complement = false,
     .sn358_extension = false,
     .descale = {},
     .layout = recorder_layout::sercel_428,
     .extensions = 7,
     .decode_record = decode_sercel_record,
     .decode_trace = decode_sercel_trace},
    {.layout_name = "fairfield_rg16",
     .maker = "FAIRFIELD NODE (RG 1.6)",
     .manufacturer_code = manufacturer_fairfield,
     .test = fairfield_rg16,
     .twos_complement = false,
     .sn358_extension = false,
     .descale = {},
     .layout = recorder_layout::fairfield_rg16,
     .extensions = 10,
     .decode_record = decode_fairfield_record,
     .decode_trace = decode_fairfield_trace},
    {.layout_name = "smartsolo",
     .maker = "SMARTSOLO NODE",
     .manufacturer_code = manufacturer_smartsolo,
     .test = smartsolo,
     .twos_complement = false,
     .sn358_extension = false,
     .descale = {},
     .layout = recorder_layout::smartsolo,
     .extensions = 7,
     .decode_record = decode_smartsolo_record,
     .decode_trace = decode_smartsolo_trace},
};

}  // namespace

recorder_evidence evidence_of(const segd_general_header_1& gh1, const segd_general_header_2* gh2) {
    recorder_evidence e;
    e.manufacturer_code = gh1.manufacturer_code;
    // Without a second general header the revision keeps the defaults of recorder_evidence.
    if (gh2) {
        e.revision_major = gh2->revision_number[0];
        e.revision_minor = gh2->revision_number[1];
    }
    e.counts = decode_block_counts(gh1);
    // Only this local count is replaced by the wider one from block 2; e.counts keeps the 165 for
    // the tests that read it.
    int extended = e.counts.extended_blocks;
    // Block 2 of revision 1 holds the counts that block 1 records as all ones.
    if (extended == all_ones_2_digits && gh2 && e.revision_major == 1)
        extended = be16(gh2->extended_header_blocks[0], gh2->extended_header_blocks[1]);
    // 20 blocks give 640 bytes, while 40 give 1280 and are cut to 1024. An all-ones count that is
    // not replaced, 165 x 32 = 5280, is cut to 1024 too.
    e.extended_bytes = std::min(std::size_t(extended) * 32, layout_extended_bytes);
    return e;
}

// Row order matters: a revision 1 record matching sercel_by_counts has 99 extended blocks, capped
// to 1024 bytes, so it would pass sercel_428 as well. The earlier row must win to keep its two's
// complement samples and swapped descale bytes.
const recorder_profile& identify_recorder(const recorder_evidence& evidence) {
    for (const recorder_profile& p : profiles) {
        if (p.manufacturer_code == evidence.manufacturer_code && p.test(evidence)) return p;
    }
    return standard;
}

const recorder_profile& standard_recorder() {
    return standard;
}

// Finds a maker's layout without its evidence. The standard layout cannot be resolved this way, as
// two rows of profiles share it with different flags, so it gets the plain fallback; the sample
// and descale settings of those rows come only from identify_recorder.
const recorder_profile& profile_of(recorder_layout layout) {
    for (const recorder_profile& p : profiles) {
        if (p.layout == layout && layout != recorder_layout::standard) return p;
    }
    return standard;
}
