// The header of a Revision 3 record, block by block, in the order the standard gives them.
#include "app/rev3_header.hpp"

#include <algorithm>
#include <bit>

#include "app/input_end.hpp"
#include "par/par.hpp"
#include "segd/decode.hpp"

namespace {

// The format code must be one that Revision 3 defines; Revision 3.1's little-endian formats in a record
// that says 3.0 are read all the same.
void check_format_code(std::uint16_t format_code, int minor_revision) {
    screen_format_code(format_code);
    sample_unit_of(format_code);  // ends the run for a code no decoder knows
    if (format_code >= 0x9000 && minor_revision == 0)
        warn("format %04x is a format of SEG-D revision 3.1 in a record of revision 3.0; read as 3.1",
             format_code);
}

// The bytes of the header that its counts announce, as far as they are known.
std::int64_t header_bytes(const rev3_general_values& v) {
    return (1 + v.general_header_blocks + v.scan_types * (3 * v.channel_sets + v.skew_blocks) +
            v.extended_blocks + v.external_blocks) *
           32;
}

[[noreturn]] void record_header_cut(const tape_input& tape, const shot_record& shot, std::int64_t required) {
    header_cut(shot.number, sftell(tape.in) - shot.rev3->start, required);
}

[[noreturn]] void record_header_cut(const tape_input& tape, const shot_record& shot) {
    record_header_cut(tape, shot, header_bytes(shot.rev3->general));
}

void expect_type(std::uint8_t type, std::uint8_t expected, const char* block, const shot_record& shot) {
    if (type != expected)
        warn("record %d: %s has block type %02x, not %02x", shot.number, block, type, expected);
}

// The optional general header blocks, by their types, the source's among them for the attributes; an
// unknown type is named and skipped.
void read_general_header_blocks(const run_parameters& par, tape_input& tape, shot_record& shot,
                                std::int64_t count) {
    segd_typed_block block;
    rev3_source_reader source;
    for (std::int64_t k = 0; k < count; ++k) {
        if (get_typed_block(block, tape.in)) record_header_cut(tape, shot);
        if (par.verbose == 2) info_typed_block(block);
        decode_rev3_general_block(block, source, shot.attributes);
        if (!rev3_block_name(block.type)) {
            warn(
                "record %d: general header block %lld has block type %02x, which SEG-D revision 3 does not "
                "define; skipped",
                shot.number, static_cast<long long>(k + 4), block.type);
        }
    }
}

// A channel set as every revision describes them to the traces; its traces counted.
void describe_channel_set(const rev3_channel_set& cs, shot_record& shot) {
    std::int64_t before = 0;
    for (const channel_set& earlier : shot.channel_sets)
        if (earlier.scan_type == cs.scan_type) before += earlier.channels;
    shot.channel_sets.push_back({.scan_type = cs.scan_type,
                                 .number = cs.number,
                                 .channel_type = cs.channel_type,
                                 .trace_id_code = rev3_trace_id_code(cs.channel_type),
                                 .channels = cs.channels,
                                 .traces_before = before,
                                 .samples = cs.samples,
                                 .extensions = cs.extensions,
                                 .interval_us = cs.interval_us,
                                 .start_us = cs.start_time_us,
                                 .descale_multiplier = cs.descale_multiplier,
                                 .attributes = decode_rev3_channel_set_attributes(cs)});
    shot.traces += cs.channels;
    if (cs.channel_type == channel_type_seismic) shot.seismic_traces += cs.channels;
}

void read_scan_types(const run_parameters& par, tape_input& tape, shot_record& shot) {
    const rev3_general_values& v = shot.rev3->general;
    for (std::int64_t st = 0; st < v.scan_types; ++st) {
        for (std::int64_t cs = 0; cs < v.channel_sets; ++cs) {
            segd_rev3_channel_set_descriptor d;
            if (get_rev3_csd(d, tape.in)) record_header_cut(tape, shot);
            if (par.verbose == 2) info_rev3_csd(d);
            if (d.type_1 != 0x30 || d.type_2 != 0x31 || d.type_3 != 0x32) {
                warn(
                    "record %d: channel set descriptor %lld of scan type %lld has block types %02x %02x "
                    "%02x, "
                    "not 30 31 32",
                    shot.number, static_cast<long long>(cs + 1), static_cast<long long>(st + 1), d.type_1,
                    d.type_2, d.type_3);
            }
            describe_channel_set(decode_rev3_channel_set(d), shot);
        }
        segd_sample_skew_header skew;
        for (std::int64_t k = 0; k < v.skew_blocks; ++k) {
            if (get_ssh(skew, tape.in)) record_header_cut(tape, shot);
            if (par.verbose == 2) info_ssh(skew);
        }
    }
}

void read_extended_and_external_blocks(const run_parameters& par, tape_input& tape, const shot_record& shot) {
    const rev3_general_values& v = shot.rev3->general;
    segd_extended_header extended;
    for (std::int64_t k = 0; k < v.extended_blocks; ++k) {
        if (get_ech(extended, tape.in)) record_header_cut(tape, shot);
        if (par.verbose == 2) info_ech(extended);
    }
    segd_external_header external;
    for (std::int64_t k = 0; k < v.external_blocks; ++k) {
        if (get_exh(external, tape.in)) record_header_cut(tape, shot);
        if (par.verbose == 2) info_exh(external);
    }
}

// The first trace starts where general header block 3 says, when it says: a difference from the header
// the blocks made is told, and the first trace sought forward, never back.
// On a tape the first trace starts a block, after the zeros that pad the header's last one; whether the
// stated size counts them is not said, so either is right.
void find_first_trace(tape_input& tape, const shot_record& shot) {
    const rev3_layout& layout = *shot.rev3;
    const std::int64_t walked = sftell(tape.in) - layout.start;
    skip_block_padding(tape);
    const std::int64_t padded = sftell(tape.in) - layout.start;
    const std::int64_t stated = layout.sizes.header_size;
    if (stated != 0 && stated != walked && stated != padded) {
        warn(
            "record %d: general header block 3 gives a header size of %lld bytes, its header blocks make "
            "%lld",
            shot.number, static_cast<long long>(stated), static_cast<long long>(walked));
        if (stated < padded) err("record %d: the first trace cannot be found", shot.number);
        for (std::int64_t k = padded; k < stated && sfgetc(tape.in) >= 0; ++k) {
        }
        if (sfeof(tape.in) || sferror(tape.in)) record_header_cut(tape, shot, stated);
    }
}

// The record's attributes before its optional general header blocks add the source's: the record's time;
// a Revision 3 record is read in the standard's layout only. Its positions are doubles in metres, of which
// centimetres are kept.
void start_record_attributes(const segd_general_header_1& gh1, shot_record& shot) {
    shot.attributes = decode_record_attributes({&gh1, nullptr, nullptr, {}, {}, shot.values});
    shot.attributes.layout = recorder_layout::standard;
    shot.attributes.revision_major = 3;
    shot.attributes.position_decimals = shot.attributes.height_decimals = 2;
}

}  // namespace

void read_rev3_header(const run_parameters& par, tape_input& tape, const segd_general_header_1& gh1,
                      const segd_typed_block& block_2, shot_record& shot) {
    chain_record_blocks(tape);
    rev3_layout& layout = shot.rev3.emplace();
    layout.start = sftell(tape.in) - 2 * 32;

    const auto gh2 = std::bit_cast<segd_rev3_general_header_2>(block_2);
    if (par.verbose == 2) info_rev3_gh2(gh2);
    layout.general = decode_rev3_general_values(gh1, gh2);
    const rev3_general_values& v = layout.general;
    std::copy_n(gh2.revision_number, 2, shot.segd_revision);
    shot.values.file_number = static_cast<int>(v.file_number);
    if (v.minor_revision > 1)
        warn("record %d: SEG-D revision 3.%d, read as 3.1", shot.number, v.minor_revision);
    expect_type(gh2.type, block_type_general_header_2, "general header block 2", shot);
    check_format_code(shot.format_code, v.minor_revision);
    shot.format = find_sample_format(shot.format_code);

    if (v.general_header_blocks < 2) {
        err("record %d: general header block 1 counts %lld blocks after it; SEG-D revision 3 has at least "
            "two",
            shot.number, static_cast<long long>(v.general_header_blocks));
    }
    segd_general_header_3 gh3;
    if (get_gh3(gh3, tape.in)) record_header_cut(tape, shot);
    if (par.verbose == 2) info_gh3(gh3);
    expect_type(gh3.type, block_type_general_header_3, "general header block 3", shot);
    layout.sizes = decode_rev3_record_sizes(gh3);

    start_record_attributes(gh1, shot);
    read_general_header_blocks(par, tape, shot, v.general_header_blocks - 2);
    read_scan_types(par, tape, shot);
    shot.sets_per_scan_type = static_cast<int>(v.channel_sets);
    shot.record_length_ms = static_cast<int>(v.record_length_us / 1000);
    read_extended_and_external_blocks(par, tape, shot);
    if (par.verbose == 2) warn("there are %lld channels", static_cast<long long>(shot.traces));
    find_first_trace(tape, shot);
}
