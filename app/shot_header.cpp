// The header record of a shot: general header block 1 (after a storage unit label, when one comes first)
// and the 32 bytes of block 2 that tell the revision; the rest by the reader of that revision.
#include "app/shot_header.hpp"

#include <cstring>

#include "app/input_end.hpp"
#include "app/rev2_header.hpp"
#include "app/rev3_header.hpp"
#include "app/sample_count.hpp"
#include "par/par.hpp"

namespace {

// Whether general header block 1 as read is a storage unit label instead; its first nine bytes as recorded.
bool is_storage_unit_label(const segd_general_header_1& gh1) {
    const std::uint8_t first[9] = {gh1.file_number[0],
                                   gh1.file_number[1],
                                   static_cast<std::uint8_t>(gh1.format_code >> 8),
                                   static_cast<std::uint8_t>(gh1.format_code & 0xFF),
                                   gh1.general_constants[0],
                                   gh1.general_constants[1],
                                   gh1.general_constants[2],
                                   gh1.general_constants[3],
                                   gh1.general_constants[4]};
    return looks_like_storage_unit_label(first);
}

// The input has ended before general header block 1 of record `number`, which starts at `start`: in a
// stream, a clean end after a whole record; an end inside the block, or before any record, is damage. A
// tape ends at its file marks.
bool end_before_record(const tape_input& tape, int number, std::int64_t start) {
    if (reads_tape_blocks(tape) || sferror(tape.in)) return false;
    const std::int64_t read = sftell(tape.in) - start;
    if (read > 0) header_cut(number, read, sizeof(segd_general_header_1));
    if (number == 1) err("the input holds no SEG-D record");
    return false;
}

// Takes the rest of a storage unit label whose first 32 bytes were read as general header block 1, and
// the file mark that may follow it on a tape, where it is a block of its own; then general header block 1
// of the record after it, which starts at `start`. False when the input ends there.
bool skip_storage_unit_label(const run_parameters& par, tape_input& tape, int number,
                             segd_general_header_1& gh1, std::int64_t& start) {
    std::uint8_t label[storage_unit_label_bytes];
    std::memcpy(label, &gh1, 32);
    label[2] = static_cast<std::uint8_t>(gh1.format_code >> 8);
    label[3] = static_cast<std::uint8_t>(gh1.format_code & 0xFF);
    const bool own_block = block_length(tape) == storage_unit_label_bytes;
    for (int k = 32; k < storage_unit_label_bytes; ++k) label[k] = static_cast<std::uint8_t>(sfgetc(tape.in));
    if (par.verbose == 2) info_storage_unit_label(label);
    if (own_block && !next_shot_block(tape, number) && !next_shot_block(tape, number)) return false;
    start = sftell(tape.in);
    return get_gh1(gh1, tape.in) == 0 || end_before_record(tape, number, start);
}

}  // namespace

bool read_shot_header(const run_parameters& par, tape_input& tape, int number, header_history& history,
                      shot_record& shot) {
    std::int64_t start = sftell(tape.in);
    segd_general_header_1 gh1;
    if (get_gh1(gh1, tape.in)) return end_before_record(tape, number, start);
    if (is_storage_unit_label(gh1) && !skip_storage_unit_label(par, tape, number, gh1, start)) return false;
    shot = {};
    shot.number = number;
    shot.format_code = gh1.format_code;
    shot.manufacturer_code = gh1.manufacturer_code;
    shot.values = decode_record_values(gh1, par.pivot_year);

    // The counts of block 1, as every revision records them; the readers of later blocks expand them.
    shot_counts& c = shot.counts;
    c.base_scan_interval = gh1.base_scan_interval;
    const int record_length = bcd3(gh1.record_type_length, gh1.record_length);
    const int nsamp_hdr1 = block_1_samples(record_length, c.base_scan_interval);
    if (par.verbose && nsamp_hdr1 != 0) warn("nsamp_hdr1=%d\n", nsamp_hdr1);

    const segd_block_counts counts = decode_block_counts(gh1);
    c.n_gh = counts.general_header_blocks;
    c.n_str = counts.scan_types;
    c.n_cs = counts.channel_sets;
    c.n_sk = counts.skew_blocks;
    c.n_ec = counts.extended_blocks;
    c.n_ex = counts.external_blocks;
    if (par.verbose == 2) info_gh1(gh1, shot.values);

    // Block 2 tells the revision, and with it the layout of the rest of the header. A Revision 3 record may
    // show the counts of a maker's earlier layout by chance, so it is read before they are recognised.
    segd_typed_block block_2{};
    const bool block_2_read = c.n_gh >= 1 && get_typed_block(block_2, tape.in) == 0;
    if (block_2_read && is_rev3(block_2)) {
        read_rev3_header(par, tape, gh1, block_2, shot);
        return true;
    }
    return read_rev2_header(
        par, tape, {gh1, block_2_read ? &block_2 : nullptr, record_length, nsamp_hdr1, start}, history, shot);
}
