// The header record of a Revision 0-2 shot: general header blocks, the Sercel SN358 extension, channel set
// descriptors, sample skew, extended and external header blocks, in the order the SEG-D standard gives them.
#include "app/rev2_header.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/input_end.hpp"
#include "app/sample_count.hpp"
#include "par/par.hpp"

namespace {

// Counts recorded as all ones in general header block 1: the value is in general header block 2.
constexpr int all_ones_2_digits = 165;
constexpr int all_ones_4_digits = 16665;

// Takes the record's profile: a maker's sample reading, once recognised, stays for the rest of the run.
void apply_recorder(recorder_traits& recorder, const recorder_profile& profile) {
    recorder.is_sn358 = profile.sn358_extension;
    if (profile.twos_complement) {
        recorder.descale = profile.descale;  // from now on its bytes hold the descale multiplier's parts
        recorder.is_sercel = true;
    }
}

// A record of a block that has been read already, by the reader of its block.
template <typename Record>
Record record_of(int (*read)(Record&, byte_stream*), const std::uint8_t* bytes) {
    byte_stream* in = sfnew_memory(bytes, sizeof(Record));
    if (!in) err("error at bloc1 allocation");
    Record block;
    read(block, in);
    sfclose(in);
    return block;
}

// Reads the SN358 extension in place of general header blocks 2 and 3, its first 32 bytes already read as
// block 2; false when it is not all there. Its sample count, or 0, goes to header_count.
bool read_sn358_extension(const run_parameters& par, tape_input& tape, const shot_counts& c, int nsamp_hdr1,
                          const segd_typed_block& first_half, int& header_count) {
    segd_typed_block second_half;
    if (get_typed_block(second_half, tape.in)) return false;
    std::uint8_t bytes[64];
    std::memcpy(bytes, &first_half, 32);
    std::memcpy(bytes + 32, &second_half, 32);
    const segd_general_header_sn358 sn358 = record_of(get_gn_sn358, bytes);
    if (par.verbose == 2) info_gn_sn358(sn358);
    // Bytes 23-24: the record length in tenths of a second.
    const int nsamp_hdr358 = sn358_samples(bcd3(sn358.bytes[22], sn358.bytes[23]), c.base_scan_interval);
    if (nsamp_hdr358 != 0) {
        if (par.verbose) warn("nsamp_hdr358=%d\n", nsamp_hdr358);
        if (nsamp_hdr1 != 0 && nsamp_hdr1 != nsamp_hdr358) {
            warn("General Header 1 nsamp %u not equal to Sercel Header nsamp %u\n",
                 static_cast<unsigned>(nsamp_hdr1), static_cast<unsigned>(nsamp_hdr358));
        }
    }
    header_count = nsamp_hdr358;
    return true;
}

// General header block 2 of revision 1 carries the counts that block 1 records as all ones; returns its
// sample count, or 0.
int apply_general_header_2(const run_parameters& par, shot_record& shot, recorder_traits& recorder,
                           const segd_general_header_2& gh2, int record_length) {
    shot_counts& c = shot.counts;
    if (shot.values.file_number == all_ones_4_digits) {
        const std::uint8_t* number = gh2.expanded_file_number;
        shot.values.file_number = be24(number[0], number[1], number[2]);
    }
    if (c.n_cs == all_ones_2_digits)
        c.n_cs = be16(gh2.extended_channel_sets[0], gh2.extended_channel_sets[1]);
    if (c.n_ec == all_ones_2_digits)
        c.n_ec = be16(gh2.extended_header_blocks[0], gh2.extended_header_blocks[1]);
    if (c.n_ex == all_ones_2_digits)
        c.n_ex = be16(gh2.external_header_blocks[0], gh2.external_header_blocks[1]);
    recorder.n_gt = gh2.general_trailer_blocks;
    if (par.verbose == 2) info_gh2(gh2);

    const std::uint8_t* length = gh2.extended_record_length;  // milliseconds
    const int nsamp_hdr2 = block_2_samples(
        record_length, static_cast<int>(be24(length[0], length[1], length[2])), c.base_scan_interval);
    if (par.verbose) warn("nsamp_hdr2=%d\n", nsamp_hdr2);
    return nsamp_hdr2;
}

// The header blocks of a record beyond block 1 that its traces' attributes draw on, as far as they were read.
struct attribute_blocks {
    std::optional<segd_general_header_2> gh2;
    std::optional<segd_general_header_n> gh3;
    // The first bytes of the extended and external headers: all that any maker's layout defines.
    static constexpr std::size_t kept_bytes = 1024;
    std::uint8_t extended[kept_bytes];
    std::uint8_t external[kept_bytes];
    std::size_t extended_kept = 0;
    std::size_t external_kept = 0;
};

// Keeps the bytes of a block while they fit.
void keep_block(const std::uint8_t (&bytes)[32], std::uint8_t* kept, std::size_t& count) {
    if (count + 32 > attribute_blocks::kept_bytes) return;
    std::copy_n(bytes, 32, kept + count);
    count += 32;
}

// Reads general header blocks 3 and later after block 2, which has been read already; the sample count of
// block 2, or 0, goes to header_count.
void read_general_headers(const run_parameters& par, tape_input& tape, shot_record& shot,
                          recorder_traits& recorder, int record_length, const segd_typed_block& block_2,
                          int& header_count, attribute_blocks& kept) {
    for (int k = 0; k < shot.counts.n_gh; ++k) {
        if (k == 0) {
            const segd_general_header_2 gh2 = record_of(get_gh2, block_2.bytes);
            kept.gh2 = gh2;
            std::copy_n(gh2.revision_number, 2, shot.segd_revision);
            if (gh2.revision_number[0] == 1) {
                header_count = apply_general_header_2(par, shot, recorder, gh2, record_length);
            } else if (par.verbose == 2) {
                info_gh2(gh2);
            }
        } else {
            segd_general_header_n ghn;
            if (get_ghn(ghn, tape.in)) return;
            if (k == 1) kept.gh3 = ghn;
            if (par.verbose == 2) info_ghn(ghn);
        }
    }
}

// The bytes of the header record that its counts announce.
std::int64_t header_record_bytes(const shot_counts& c) {
    return (1 + c.n_gh + std::int64_t{c.n_str} * (c.n_cs + c.n_sk) + c.n_ec + c.n_ex) * 32;
}

// In block mode the header record is one tape block, which must be as long as its counts say.
void check_header_record_length(int block_length, const shot_counts& c) {
    if (header_record_bytes(c) != block_length) {
        // clang-format off
        err("Error with length of first record\n"
            "\t... first record = %d bytes differs from ((1 + n_gh + n_str * (n_cs + n_sk) + n_ec + n_ex) * 32)\n"
            "\t    with n_gh=%d, n_str=%d, n_cs=%d, n_sk=%d, n_ec=%d, n_ex=%d\n",
            block_length, c.n_gh, c.n_str, c.n_cs, c.n_sk, c.n_ec, c.n_ex);
        // clang-format on
    }
}

void read_channel_sets(const run_parameters& par, tape_input& tape, shot_record& shot,
                       channel_set_tables& tables, descale_byte_order descale) {
    shot_counts& c = shot.counts;
    shot.traces = 0;
    for (int st = 0; st < c.n_str; ++st) {
        for (int cs = 0; cs < c.n_cs; ++cs) {
            segd_channel_set_header& csh = tables.csd[st][cs];
            if (get_csh(csh, tape.in)) break;
            c.descriptors_read[st] = cs + 1;
            const int channels = bcd4(csh.number_of_channels[0], csh.number_of_channels[1]);
            shot.traces += channels;
            if (csh.channel_type == channel_type_seismic) shot.seismic_traces += channels;
            if (par.gain) {
                tables.mmp[st][cs] = descale_multiplier(csh, descale);
                if (par.verbose && csh.channel_type == channel_type_seismic) {
                    warn("Multiplier value for channel set %d of scan type %d is : %7.3e", cs, st,
                         static_cast<double>(tables.mmp[st][cs]));
                }
            }
            if (par.verbose == 2) info_csh(csh, descale);
        }
        segd_sample_skew_header ssh;
        for (int k = 0; k < c.n_sk && !get_ssh(ssh, tape.in); ++k) {
            if (par.verbose == 2) info_ssh(ssh);
        }
    }
}

void read_extended_and_external_headers(const run_parameters& par, tape_input& tape, const shot_counts& c,
                                        attribute_blocks& kept) {
    segd_extended_header ech;
    for (int k = 0; k < c.n_ec && !get_ech(ech, tape.in); ++k) {
        keep_block(ech.bytes, kept.extended, kept.extended_kept);
        if (par.verbose == 2) info_ech(ech);
    }
    segd_external_header exh;
    for (int k = 0; k < c.n_ex && !get_exh(exh, tape.in); ++k) {
        keep_block(exh.bytes, kept.external, kept.external_kept);
        if (par.verbose == 2) info_exh(exh);
    }
}

// The record length in milliseconds: R of block 1 counts units of 1.024 x 0.1 s, all ones sending the
// reader to block 2.
int record_length_ms(int record_length, const std::optional<segd_general_header_2>& gh2) {
    constexpr int all_ones_3_digits = 1665;
    if (record_length != all_ones_3_digits) return (record_length * 1024 + 5) / 10;
    if (!gh2) return 0;
    const std::uint8_t* length = gh2->extended_record_length;
    return static_cast<int>(be24(length[0], length[1], length[2]));
}

// The channel sets of the record in descriptor order, as every revision describes them to the traces.
void describe_channel_sets(const run_parameters& par, const channel_set_tables& tables, shot_record& shot) {
    const shot_counts& c = shot.counts;
    const int interval_us = shot.values.base_scan_interval_us;
    for (int st = 0; st < c.n_str; ++st) {
        std::int64_t before = 0;
        for (int cs = 0; cs < c.descriptors_read[st]; ++cs) {
            const segd_channel_set_header& csh = tables.csd[st][cs];
            channel_set& set = shot.channel_sets.emplace_back();
            set.scan_type = st + 1;
            set.number = cs + 1;
            set.channel_type = csh.channel_type;
            set.trace_id_code = rev2_trace_id_code(csh.channel_type);
            set.channels = bcd4(csh.number_of_channels[0], csh.number_of_channels[1]);
            set.traces_before = before;
            before += set.channels;
            set.samples = channel_set_samples(shot.samples, csh, c.base_scan_interval);
            set.interval_us = static_cast<std::uint32_t>(interval_us);
            set.start_us = std::int64_t{2000} * csh.start_time;  // units of 2 ms
            if (par.gain) set.descale_multiplier = tables.mmp[st][cs];
            set.attributes = decode_channel_set_attributes(csh);
            set.descriptor = &csh;
        }
    }
}

// A stream that ended inside the header ends the run.
void check_header_whole(const tape_input& tape, const rev2_header_start& start, const shot_record& shot) {
    if (reads_tape_blocks(tape) || !sfeof(tape.in)) return;
    header_cut(shot.number, sftell(tape.in) - start.start, header_record_bytes(shot.counts));
}

bool read_header_blocks(const run_parameters& par, tape_input& tape, const rev2_header_start& start,
                        header_history& history, shot_record& shot) {
    const segd_general_header_1& gh1 = start.gh1;
    shot_counts& c = shot.counts;

    std::optional<segd_general_header_2> gh2;
    if (start.block_2) gh2 = record_of(get_gh2, start.block_2->bytes);
    const recorder_profile& profile = identify_recorder(evidence_of(gh1, gh2 ? &*gh2 : nullptr));
    recorder_traits& recorder = history.recorder;
    apply_recorder(recorder, profile);
    int header_count = 0;
    attribute_blocks kept;
    if (recorder.is_sn358) {
        if (!start.block_2 ||
            !read_sn358_extension(par, tape, c, start.block_1_samples, *start.block_2, header_count))
            return false;
    } else if (start.block_2) {
        read_general_headers(par, tape, shot, recorder, start.record_length, *start.block_2, header_count,
                             kept);
    }
    if (const std::optional<int> length = block_length(tape)) check_header_record_length(*length, c);

    fit_tables(history.tables, c.n_str, c.n_cs, par.gain != 0);
    read_channel_sets(par, tape, shot, history.tables, recorder.descale);
    read_extended_and_external_headers(par, tape, c, kept);
    if (par.verbose == 2) warn("there are %d channels", static_cast<int>(shot.traces));
    shot.samples = shot_samples(start.block_1_samples, header_count);
    shot.record_length_ms = record_length_ms(start.record_length, kept.gh2);
    shot.attributes = decode_record_attributes({&gh1,
                                                kept.gh2 ? &*kept.gh2 : nullptr,
                                                kept.gh3 ? &*kept.gh3 : nullptr,
                                                {kept.extended, kept.extended_kept},
                                                {kept.external, kept.external_kept},
                                                shot.values,
                                                &profile});
    c.n_gt = recorder.n_gt;
    shot.twos_complement = recorder.is_sercel;
    shot.sets_per_scan_type = c.n_cs;
    // Revision 3's formats are not defined here: their decoders do not read these records.
    shot.format = is_rev3_format(shot.format_code) ? nullptr : find_sample_format(shot.format_code);
    describe_channel_sets(par, history.tables, shot);
    return true;
}

}  // namespace

bool read_rev2_header(const run_parameters& par, tape_input& tape, const rev2_header_start& start,
                      header_history& history, shot_record& shot) {
    const bool read = read_header_blocks(par, tape, start, history, shot);
    check_header_whole(tape, start, shot);
    if (read && shot.traces == 0) screen_format_code(shot.format_code);
    return read;
}
