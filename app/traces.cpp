// The traces of a shot: trace headers and their extensions, sample counts, decoding, gain, the shot window
// and the output of trace records; then the shot's general trailers.
#include "app/traces.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "app/segy.hpp"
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
const segd_channel_set_header* find_descriptor(const conversion_state& state, int st, int cs) {
    if (st < 0 || st >= state.counts.n_str || cs < 0 || cs >= state.counts.descriptors_read[st])
        return nullptr;
    return &state.tables.csd[st][cs];
}

// Reads the trace header extensions; returns the trace's sample count that the first one carries (bytes
// 8-10), or 0.
int read_extensions(const run_parameters& par, tape_input& tape, int extensions, int nsamp_cs) {
    if (extensions <= 0) return 0;
    segd_trace_header_extension extension;
    int nsamp_the = 0;
    // Printed for every extension of every trace: formatted again only when the count changes.
    static std::string extension_line;
    static int line_extensions = 0;
    if (extensions != line_extensions) {
        extension_line = "segd_dem_trace_header.the = " + std::to_string(extensions);
        line_extensions = extensions;
    }
    for (int e = 0; e < extensions; ++e) {
        if (get_the(extension, tape.in)) break;
        warn_text(extension_line);
        if (e == 0) {
            nsamp_the = static_cast<int>(be24(extension.bytes[7], extension.bytes[8], extension.bytes[9]));
            if (par.verbose) warn("nsamp_the=%d\n", nsamp_the);
        }
        if (nsamp_the != 0 && nsamp_cs != 0 && nsamp_cs != nsamp_the) {
            warn("Demux trace header nsamp %u != Demux trace header nsamp %u\n",
                 static_cast<unsigned>(nsamp_cs), static_cast<unsigned>(nsamp_the));
        }
    }
    return nsamp_the;
}

static_assert(max_trace_record_bytes <= stdout_reserve_limit);

// Writes the trace as a trace record, or as the next trace of the SEG-Y file, from `record`, where its
// samples were decoded.
void write_trace(const run_parameters& par, conversion_state& state, unsigned char* record, int nsamp) {
    if (par.segy) {
        const shot_counts& c = state.counts;
        const segy_shot_description shot{
            {c.segd_revision[0], c.segd_revision[1]}, c.manufacturer_code, state.format_code};
        sfcommit_stdout(lay_out_segy_trace(state.segy, shot, state.shot, tr, record));
        return;
    }
    std::memcpy(record, &tr, trace_header_bytes);
    sfcommit_stdout(trace_header_bytes + sizeof(float) * nsamp);
}

void convert_trace(const run_parameters& par, tape_input& tape, conversion_state& state,
                   const segd_dem_trace_header& dth) {
    // Stands for the descriptor a trace addresses when there is none: no duration, no subscans.
    static const segd_channel_set_header no_descriptor{};

    const int st = bcd2(dth.scan_type) - 1;
    const int cs = bcd2(dth.channel_set) - 1;
    tr.field_trace_number = bcd4(dth.trace_number[0], dth.trace_number[1]);
    const segd_channel_set_header* descriptor = find_descriptor(state, st, cs);
    if (!descriptor) {
        // The trace is still read through, so that the input stays in step for the next one.
        warn("trace %d: scan type %d, channel set %d has no channel set descriptor; trace skipped",
             tr.field_trace_number, st + 1, cs + 1);
    }
    const segd_channel_set_header& csh = descriptor ? *descriptor : no_descriptor;

    const int nsamp_cs = channel_set_samples(state.samples, csh, state.counts.base_scan_interval);
    if (par.verbose) warn("nsamp_cs=%d\n", nsamp_cs);
    const int nsamp_the = read_extensions(par, tape, dth.the, nsamp_cs);
    if (descriptor) {
        tr.trace_id_code = trace_id_code(csh.channel_type);
        tr.delay_time = static_cast<std::int16_t>(2 * csh.start_time);  // milliseconds
    }

    const int nominal = trace_samples(state.samples, par.ns, nsamp_the, nsamp_cs);
    // The samples are decoded in place behind the header's room; a record not written is not committed.
    unsigned char* record = sfreserve_stdout(par.segy ? segy_trace_room(state.segy) : max_trace_record_bytes);
    float* samples = reinterpret_cast<float*>(record + trace_header_bytes);
    // SEG-Y samples are big-endian: the decoders store them so, unless gain is still to scale them.
    const bool swap_after_gain = par.segy && par.gain;
    const std::endian order = par.segy && !swap_after_gain ? std::endian::big : std::endian::native;
    const int nsamp = decode_trace_samples(state.format_code, nominal, par.mode, tape.last_read_length,
                                           dth.the, state.recorder.is_sercel, tape.in, tr, samples, order);
    trace_decoded(state.samples, nsamp);
    if (par.mode == input_mode::stream && sfeof(tape.in)) {
        warn("trace %d: the input ends inside this trace; its missing bytes read as 0xFF",
             tr.field_trace_number);
    }
    if (!descriptor) return;

    if (par.gain) {
        const float multiplier = state.tables.mmp[st][cs];
        for (int k = 0; k < nsamp; ++k) samples[k] *= multiplier;
        if (swap_after_gain) samples_to_big_endian(samples, nsamp);
    }
    if (state.shot < par.ptmin) return;
    if (par.aux || csh.channel_type == channel_type_seismic) write_trace(par, state, record, nsamp);
    if (par.verbose) {
        ++state.trace_counter;
        if (par.vblock > 0 && state.trace_counter % par.vblock == 0) {
            warn(" %d traces from tape", state.trace_counter);
        }
    }
}

// On a tape the general trailers are a block of their own after the last trace; in a stream they follow
// the last trace. A file mark met in their place, or after too few traces, is the one that ends the shot.
void read_general_trailers(const run_parameters& par, tape_input& tape, conversion_state& state) {
    const int n_gt = state.recorder.n_gt;
    if (par.mode == input_mode::block && n_gt > 0 && !state.shot_file_mark_read) {
        state.shot_file_mark_read =
            read_tape_block(par, tape, {tape_block_kind::trace, state.trace_counter}) == 0;
    }
    if (state.shot_file_mark_read) return;
    segd_general_trailer gt;
    for (int k = 0; k < n_gt && !get_gt(gt, tape.in); ++k) {
        if (par.verbose == 2) info_gt(gt);
    }
}

}  // namespace

void read_shot_traces(const run_parameters& par, tape_input& tape, conversion_state& state) {
    state.shot_file_mark_read = false;
    for (std::int64_t t = 0; t < state.counts.n_chan; ++t) {
        if (par.mode == input_mode::block) {
            state.shot_file_mark_read =
                read_tape_block(par, tape, {tape_block_kind::trace, state.trace_counter}) == 0;
            if (state.shot_file_mark_read) break;
        }
        screen_format_code(state.format_code);
        segd_dem_trace_header dth;
        if (get_dth(dth, tape.in)) break;
        if (par.verbose == 2) info_dth(dth);
        convert_trace(par, tape, state, dth);
    }
    read_general_trailers(par, tape, state);
}
