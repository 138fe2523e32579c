// The header record of a shot: general header blocks, the Sercel SN358 extension, channel set descriptors,
// sample skew, extended and external header blocks, in the order the SEG-D standard gives them.
#include <algorithm>
#include <cmath>

#include "app/driver.hpp"
#include "app/trace_record.hpp"
#include "par/par.hpp"

namespace {

// Counts recorded as all ones in general header block 1: the value is in general header block 2.
constexpr int all_ones_2_digits = 165;
constexpr int all_ones_3_digits = 1665;
constexpr int all_ones_4_digits = 16665;

constexpr std::uint8_t manufacturer_sercel = 0x13;

// Samples in a record of R units of 102.4 ms at I sixteenths of a millisecond.
int nsamp_from_record_length(int record_length, int base_scan_interval) {
    return record_length * 2 * 8192 / (base_scan_interval * 10) + 1;
}

// The shot-level fields of the output record, from general header block 1.
void fill_shot_fields(const segd_general_header_1& gh1, int pivot_year) {
    const int year = bcd2(gh1.year);
    tr.field_record_number = bcd4(gh1.file_number[0], gh1.file_number[1]);
    tr.year_recorded = static_cast<std::int16_t>(year >= pivot_year ? year + 1900 : year + 2000);
    tr.sample_interval = static_cast<std::int16_t>((gh1.base_scan_interval * 1000) >> 4);
    tr.day_of_year = static_cast<std::int16_t>(lo4(gh1.gh_day) * 100 + bcd2(gh1.day));
    tr.hour_of_day = static_cast<std::int16_t>(bcd2(gh1.hour));
    tr.minute_of_hour = static_cast<std::int16_t>(bcd2(gh1.minute));
    tr.second_of_minute = static_cast<std::int16_t>(bcd2(gh1.second));
}

// Recognises the two Sercel layouts of general header block 1 by their block counts. The flags, and the
// byte order of the descale multiplier, stay as they are for shots of any other manufacturer.
void recognise_sercel(run_state& run, const segd_general_header_1& gh1) {
    const shot_counts& c = run.counts;
    if (gh1.manufacturer_code == manufacturer_sercel) {
        run.is_sn358 = c.n_str == 2 && c.n_gh == 2 && c.n_ex == 8 && c.n_sk == 8 && c.n_cs == 12;
        run.is_sercel_other =
            c.n_str == 1 && c.n_gh == 9 && c.n_ex == 11 && c.n_sk == 76 && c.n_ec == 99 && c.n_cs == 44;
    }
    if (run.is_sn358 || run.is_sercel_other) {
        imp0 = 1;  // from now on byte 7 of a descale multiplier is its high-order byte
        imp1 = 0;
        run.is_sercel = true;
    }
}

// Reads the SN358 extension in place of general header blocks 2 and 3; false when it is not all there.
bool read_sn358_extension(run_state& run, int nsamp_hdr1) {
    segd_general_header_sn358 sn358;
    if (get_gn_sn358(sn358, run.in)) return false;
    if (run.par.verbose == 2) info_gn_sn358(sn358);
    const int interval = run.counts.base_scan_interval;
    if (interval != 0) {
        // Bytes 23-24: the record length in tenths of a second; 1600 sixteenths of a ms make a tenth.
        const int record_length = bcd3(sn358.bytes[22], sn358.bytes[23]);
        const int nsamp_hdr358 = record_length * 1600 / interval + 1;
        if (run.par.verbose) warn("nsamp_hdr358=%d\n", nsamp_hdr358);
        if (nsamp_hdr1 != 0 && nsamp_hdr1 != nsamp_hdr358) {
            warn("General Header 1 nsamp %u not equal to Sercel Header nsamp %u\n",
                 static_cast<unsigned>(nsamp_hdr1), static_cast<unsigned>(nsamp_hdr358));
        }
        run.nsamp = nsamp_hdr358;
    }
    return true;
}

// General header block 2 of revision 1 carries the counts that block 1 records as all ones.
void apply_general_header_2(run_state& run, const segd_general_header_2& gh2, int record_length) {
    shot_counts& c = run.counts;
    if (tr.field_record_number == all_ones_4_digits) {
        const std::uint8_t* number = gh2.expanded_file_number;
        tr.field_record_number = static_cast<std::int32_t>(be24(number[0], number[1], number[2]));
    }
    if (c.n_cs == all_ones_2_digits)
        c.n_cs = be16(gh2.extended_channel_sets[0], gh2.extended_channel_sets[1]);
    if (c.n_ec == all_ones_2_digits)
        c.n_ec = be16(gh2.extended_header_blocks[0], gh2.extended_header_blocks[1]);
    if (c.n_ex == all_ones_2_digits)
        c.n_ex = be16(gh2.external_header_blocks[0], gh2.external_header_blocks[1]);
    run.n_gt = gh2.general_trailer_blocks;
    if (run.par.verbose == 2) info_gh2(gh2);

    int nsamp_hdr2 = 0;
    if (record_length == all_ones_3_digits && c.base_scan_interval != 0) {
        // The extended record length is in milliseconds; 16 sixteenths make one.
        const std::uint8_t* length = gh2.extended_record_length;
        const int length_ms = static_cast<int>(be24(length[0], length[1], length[2]));
        nsamp_hdr2 = length_ms * 16 / c.base_scan_interval + 1;
    }
    if (run.par.verbose) warn("nsamp_hdr2=%d\n", nsamp_hdr2);
    if (nsamp_hdr2 != 0) run.nsamp = nsamp_hdr2;
}

void read_general_headers(run_state& run, int record_length) {
    for (int k = 0; k < run.counts.n_gh; ++k) {
        if (k == 0) {
            segd_general_header_2 gh2;
            if (get_gh2(gh2, run.in)) return;
            std::copy_n(gh2.revision_number, 2, run.counts.segd_revision);
            if (gh2.revision_number[0] == 1) {
                apply_general_header_2(run, gh2, record_length);
            } else if (run.par.verbose == 2) {
                info_gh2(gh2);
            }
        } else {
            segd_general_header_n ghn;
            if (get_ghn(ghn, run.in)) return;
            if (run.par.verbose == 2) info_ghn(ghn);
        }
    }
}

// In block mode the header record is one tape block, which must be as long as its counts say.
void check_header_record_length(const run_state& run) {
    const shot_counts& c = run.counts;
    const std::int64_t expected =
        (1 + c.n_gh + std::int64_t{c.n_str} * (c.n_cs + c.n_sk) + c.n_ec + c.n_ex) * 32;
    if (expected != run.last_read_length) {
        // clang-format off
        err("Error with length of first record\n"
            "\t... first record = %d bytes differs from ((1 + n_gh + n_str * (n_cs + n_sk) + n_ec + n_ex) * 32)\n"
            "\t    with n_gh=%d, n_str=%d, n_cs=%d, n_sk=%d, n_ec=%d, n_ex=%d\n",
            run.last_read_length, c.n_gh, c.n_str, c.n_cs, c.n_sk, c.n_ec, c.n_ex);
        // clang-format on
    }
}

// Makes the tables hold at least the shot's scan types and channel sets. Every shot refills them, so
// enlarging them needs no copy.
void fit_tables(run_state& run) {
    channel_set_tables& t = run.tables;
    const shot_counts& c = run.counts;
    const bool fits = t.csd && c.n_str <= t.scan_types && c.n_cs <= t.sets_per_scan_type;
    if (fits && (t.mmp || !run.par.gain)) return;

    const int scan_types = std::max(c.n_str, t.scan_types);
    const int sets = std::max(c.n_cs, t.sets_per_scan_type);
    release_tables(t);
    t.csd = par_detail::alloc_typed<segd_channel_set_header>({std::size_t(sets), std::size_t(scan_types)});
    if (!t.csd) err("error at csd allocation");
    t.scan_types = scan_types;
    t.sets_per_scan_type = sets;
    if (run.par.gain) {
        t.mmp = alloc2float(sets, scan_types);
        if (!t.mmp) err("error at mmp allocation");
    }
}

// 2 raised to the descale exponent of bytes 7-8: sign bit, then 15 bits of 2^-10 units.
float descale_multiplier(const segd_channel_set_header& csh) {
    const std::uint8_t high = csh.descale_multiplier[imp1];
    const std::uint8_t low = csh.descale_multiplier[imp0];
    float exponent = static_cast<float>((high & 0x7F) * 256 + low) * 0.0009765625f;
    if (high & 0x80) exponent = -exponent;
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}

void read_channel_sets(run_state& run) {
    const shot_counts& c = run.counts;
    run.counts.n_chan = 0;
    for (int st = 0; st < c.n_str; ++st) {
        for (int cs = 0; cs < c.n_cs; ++cs) {
            segd_channel_set_header& csh = run.tables.csd[st][cs];
            if (get_csh(csh, run.in)) break;
            run.counts.descriptors_read[st] = cs + 1;
            run.counts.n_chan += bcd4(csh.number_of_channels[0], csh.number_of_channels[1]);
            if (run.par.gain) {
                run.tables.mmp[st][cs] = descale_multiplier(csh);
                if (run.par.verbose && csh.channel_type == channel_type_seismic) {
                    warn("Multiplier value for channel set %d of scan type %d is : %7.3e", cs, st,
                         static_cast<double>(run.tables.mmp[st][cs]));
                }
            }
            if (run.par.verbose == 2) info_csh(csh);
        }
        segd_sample_skew_header ssh;
        for (int k = 0; k < c.n_sk && !get_ssh(ssh, run.in); ++k) {
            if (run.par.verbose == 2) info_ssh(ssh);
        }
    }
}

void read_extended_and_external_headers(run_state& run) {
    segd_extended_header ech;
    for (int k = 0; k < run.counts.n_ec && !get_ech(ech, run.in); ++k) {
        if (run.par.verbose == 2) info_ech(ech);
    }
    segd_external_header exh;
    for (int k = 0; k < run.counts.n_ex && !get_exh(exh, run.in); ++k) {
        if (run.par.verbose == 2) info_exh(exh);
    }
}

}  // namespace

bool read_shot_header(run_state& run) {
    segd_general_header_1 gh1;
    if (get_gh1(gh1, run.in)) return false;
    run.format_code = gh1.format_code;

    shot_counts& c = run.counts;
    c = {};
    c.base_scan_interval = gh1.base_scan_interval;
    c.manufacturer_code = gh1.manufacturer_code;
    const int record_length = bcd3(gh1.record_type_length, gh1.record_length);
    int nsamp_hdr1 = 0;
    if (record_length != all_ones_3_digits && c.base_scan_interval != 0) {
        nsamp_hdr1 = nsamp_from_record_length(record_length, c.base_scan_interval);
        if (run.par.verbose) warn("nsamp_hdr1=%d\n", nsamp_hdr1);
    }
    run.nsamp = nsamp_hdr1;

    fill_shot_fields(gh1, run.par.pivot_year);
    c.n_gh = hi4(gh1.gh_day);
    c.n_str = bcd2(gh1.scan_types_per_record);
    c.n_cs = bcd2(gh1.channel_sets_per_scan_type);
    c.n_sk = bcd2(gh1.sample_skew_blocks);
    c.n_ec = bcd2(gh1.extended_header_length);
    c.n_ex = bcd2(gh1.external_header_length);
    if (run.par.verbose == 2) info_gh1(gh1);

    recognise_sercel(run, gh1);
    if (run.is_sn358) {
        if (!read_sn358_extension(run, nsamp_hdr1)) return false;
    } else {
        read_general_headers(run, record_length);
    }

    if (run.par.mode == input_mode::block) {
        check_header_record_length(run);
    } else {
        run.last_read_length = static_cast<std::int32_t>(sftell(run.in) - run.start_position);
    }

    fit_tables(run);
    read_channel_sets(run);
    read_extended_and_external_headers(run);
    if (run.par.verbose == 2) warn("there are %d channels", static_cast<int>(c.n_chan));
    c.nsamp = run.nsamp;
    return true;
}
