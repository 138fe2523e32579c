// The traces of a shot: trace headers and their extensions, sample counts, decoding, gain, the shot window
// and the output of trace records; then the shot's general trailers.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/driver.hpp"
#include "app/trace_record.hpp"
#include "par/par.hpp"

namespace {

// SEG-Y trace identification code of a SEG-D channel type (the whole byte of the descriptor).
std::int16_t trace_id_code(std::uint8_t channel_type) {
    switch (channel_type) {
        case 0x10:
            return 1;  // seismic
        case 0x20:
            return 4;  // time break
        case 0x30:
            return 5;  // up hole
        case 0x40:
            return 8;  // water break
        case 0x50:
            return 7;  // time counter
        case 0x00:     // unused
        case 0x60:     // external data
        case 0x70:     // other
        case 0x80:     // signature, unfiltered
        case 0x90:     // signature, filtered
        case 0xC0:     // auxiliary data trailer
            return 3;  // dummy
        default:
            warn("channel type %02x unknown", channel_type);
            return 3;
    }
}

// The descriptor a trace header addresses, or null when the shot read none there.
const segd_channel_set_header* find_descriptor(const run_state& run, int st, int cs) {
    if (st < 0 || st >= run.counts.n_str || cs < 0 || cs >= run.counts.descriptors_read[st]) return nullptr;
    return &run.tables.csd[st][cs];
}

// Samples of a trace of the channel set: its duration divided into sample intervals of I/16 ms, times
// 2^S subscans. Without a duration, the running count for S = 0, else the shot's own count scaled by 2^S
// (scaling the running count would compound from trace to trace). 0 means no count. A count beyond 32
// bits (up to about 2^36 from a hostile descriptor) is held at INT_MAX rather than wrapped to a small one
// that would take the rest of the trace for the next: the decoder then keeps a record's worth.
int channel_set_nsamp(const run_state& run, const segd_channel_set_header& csh) {
    const int subscans = hi4(csh.sample_channel_gain);
    const int interval = run.counts.base_scan_interval;
    std::int64_t count = 0;
    if (interval != 0 && csh.end_time != 0) {
        const std::int64_t duration = std::int64_t{csh.end_time} - csh.start_time;  // units of 2 ms
        count = duration * 2 * (16 << subscans) / interval + 1;
    } else if (subscans == 0) {
        return run.nsamp;
    } else if (run.counts.nsamp > 0) {
        count = ((std::int64_t{run.counts.nsamp} - 1) << subscans) + 1;
    }
    return static_cast<int>(std::clamp<std::int64_t>(count, INT_MIN, INT_MAX));
}

// Reads the trace header extensions; the first one may carry the trace's sample count (bytes 8-10).
void read_extensions(run_state& run, int extensions, int nsamp_cs) {
    segd_trace_header_extension extension;
    int nsamp_the = 0;
    // Printed for every extension: formatted once for all of them.
    char extension_line[48];
    std::snprintf(extension_line, sizeof extension_line, "segd_dem_trace_header.the = %d", extensions);
    for (int e = 0; e < extensions; ++e) {
        if (get_the(extension, run.in)) return;
        warn("%s", extension_line);
        if (e == 0) {
            nsamp_the = static_cast<int>(be24(extension.bytes[7], extension.bytes[8], extension.bytes[9]));
            if (run.par.verbose) warn("nsamp_the=%d\n", nsamp_the);
        }
        if (nsamp_the != 0) {
            if (nsamp_cs != 0 && nsamp_cs != nsamp_the) {
                warn("Demux trace header nsamp %u != Demux trace header nsamp %u\n",
                     static_cast<unsigned>(nsamp_cs), static_cast<unsigned>(nsamp_the));
            }
            run.nsamp = nsamp_the;
        }
    }
}

static_assert(max_trace_record_bytes <= stdout_reserve_limit);

void convert_trace(run_state& run, const segd_dem_trace_header& dth) {
    // Stands for the descriptor a trace addresses when there is none: no duration, no subscans.
    static const segd_channel_set_header no_descriptor{};

    const int st = bcd2(dth.scan_type) - 1;
    const int cs = bcd2(dth.channel_set) - 1;
    tr.field_trace_number = bcd4(dth.trace_number[0], dth.trace_number[1]);
    const segd_channel_set_header* descriptor = find_descriptor(run, st, cs);
    if (!descriptor) {
        // The trace is still read through, so that the input stays in step for the next one.
        warn("trace %d: scan type %d, channel set %d has no channel set descriptor; trace skipped",
             tr.field_trace_number, st + 1, cs + 1);
    }
    const segd_channel_set_header& csh = descriptor ? *descriptor : no_descriptor;

    const int nsamp_cs = channel_set_nsamp(run, csh);
    if (nsamp_cs != 0 && run.par.ns == 0) run.nsamp = nsamp_cs;
    if (run.par.verbose) warn("nsamp_cs=%d\n", nsamp_cs);
    read_extensions(run, dth.the, nsamp_cs);
    if (descriptor) {
        tr.trace_id_code = trace_id_code(csh.channel_type);
        tr.delay_time = static_cast<std::int16_t>(2 * csh.start_time);  // milliseconds
    }
    if (run.par.ns != 0) run.nsamp = run.par.ns;

    // The samples are decoded in place behind the header's room; a record not written is not committed.
    unsigned char* record = sfreserve_stdout(max_trace_record_bytes);
    float* samples = reinterpret_cast<float*>(record + trace_header_bytes);
    run.nsamp = decode_trace_samples(run.format_code, run.nsamp, run.par.mode, run.last_read_length, dth.the,
                                     run.is_sercel, run.in, tr, samples);
    if (run.par.mode == input_mode::stream && sfeof(run.in)) {
        warn("trace %d: the input ends inside this trace; its missing bytes read as 0xFF", tr.field_trace_number);
    }
    if (!descriptor) return;

    if (run.par.gain) {
        const float multiplier = run.tables.mmp[st][cs];
        for (int k = 0; k < run.nsamp; ++k) samples[k] *= multiplier;
    }
    if (run.shot < run.par.ptmin) return;
    if (run.par.aux || csh.channel_type == channel_type_seismic) {
        std::memcpy(record, &tr, trace_header_bytes);
        sfcommit_stdout(trace_header_bytes + sizeof(float) * run.nsamp);
    }
    if (run.par.verbose) {
        ++run.trace_counter;
        if (run.par.vblock > 0 && run.trace_counter % run.par.vblock == 0) {
            warn(" %d traces from tape", run.trace_counter);
        }
    }
}

// On a tape the general trailers are a block of their own after the last trace; in a stream they follow
// the last trace. A file mark met in their place, or after too few traces, is the one that ends the shot.
void read_general_trailers(run_state& run) {
    if (run.par.mode == input_mode::block && run.n_gt > 0 && !run.shot_file_mark_read) {
        run.last_read_length = read_tape_block(run, tape_block_kind::trace);
        run.shot_file_mark_read = run.last_read_length == 0;
    }
    if (run.shot_file_mark_read) return;
    segd_general_trailer gt;
    for (int k = 0; k < run.n_gt && !get_gt(gt, run.in); ++k) {
        if (run.par.verbose == 2) info_gt(gt);
    }
}

}  // namespace

void read_shot_traces(run_state& run) {
    run.shot_file_mark_read = false;
    for (std::int64_t t = 0; t < run.counts.n_chan; ++t) {
        if (run.par.mode == input_mode::block) {
            run.last_read_length = read_tape_block(run, tape_block_kind::trace);
            run.shot_file_mark_read = run.last_read_length == 0;
            if (run.shot_file_mark_read) break;
        }
        screen_format_code(run.format_code);
        segd_dem_trace_header dth;
        if (get_dth(dth, run.in)) break;
        if (run.par.verbose == 2) info_dth(dth);
        convert_trace(run, dth);
    }
    read_general_trailers(run);
}
