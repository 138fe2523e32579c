// The traces of a shot: trace headers and their extensions, sample counts, decoding, gain, the shot window
// and the output of trace records; then the shot's general trailers.
#include "app/traces.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <span>
#include <string>

#include "app/rev3_traces.hpp"
#include "app/sample_count.hpp"
#include "app/trace_pieces.hpp"
#include "par/par.hpp"
#include "segd/channel_types.hpp"
#include "segd/decode.hpp"

namespace {

// SEG-Y trace identification code of a SEG-D channel type (the whole byte of the descriptor).
std::int16_t trace_id_code(std::uint8_t channel_type) {
    const std::optional<std::int16_t> code = rev2_trace_id_code(channel_type);
    if (!code) warn("channel type %02x unknown", channel_type);
    return code.value_or(trace_id_dummy);
}

// The line printed for every extension of every trace, formatted again only when the count changes.
struct extension_line {
    int extensions = 0;
    std::string text;
};

// The channel set of the traces last converted: its traces follow one another, so that what its
// descriptor gives them is decoded once for the run of them.
struct channel_set_memo {
    const segd_channel_set_header* descriptor = nullptr;
    channel_set_attributes attributes;
    int traces_before_set = 0;
};

// What the traces of one shot read, and the little they change: the input, the output, the run's count
// of traces, the running sample count.
struct trace_loop {
    const run_parameters& par;
    const shot_record& shot;
    const header_history& history;
    tape_input& tape;
    record_output& out;
    run_counters& counters;
    sample_count samples;
    extension_line line;
    // The current trace's extensions, as far as they were read; the header byte counts up to 255.
    std::array<segd_trace_header_extension, 255> extensions;
    std::size_t extensions_read = 0;
    channel_set_memo channel_set;
};

// The descriptor a trace header addresses, or null when the shot read none there.
const segd_channel_set_header* find_descriptor(const trace_loop& loop, int st, int cs) {
    const shot_counts& c = loop.shot.counts;
    if (st < 0 || st >= c.n_str || cs < 0 || cs >= c.descriptors_read[st]) return nullptr;
    return &loop.history.tables.csd[st][cs];
}

// Reads the trace header extensions; returns the trace's sample count that the first one carries (bytes
// 8-10), or 0.
int read_extensions(trace_loop& loop, int extensions, int nsamp_cs) {
    loop.extensions_read = 0;
    if (extensions <= 0) return 0;
    if (extensions != loop.line.extensions) {
        loop.line = {extensions, "segd_dem_trace_header.the = " + std::to_string(extensions)};
    }
    int nsamp_the = 0;
    for (int e = 0; e < extensions; ++e) {
        segd_trace_header_extension& extension = loop.extensions[loop.extensions_read];
        if (get_the(extension, loop.tape.in)) break;
        ++loop.extensions_read;
        warn_text(loop.line.text);
        if (e == 0) {
            nsamp_the = static_cast<int>(be24(extension.bytes[7], extension.bytes[8], extension.bytes[9]));
            if (loop.par.verbose) warn("nsamp_the=%d\n", nsamp_the);
        }
        if (nsamp_the != 0 && nsamp_cs != 0 && nsamp_cs != nsamp_the) {
            warn("Demux trace header nsamp %u != Demux trace header nsamp %u\n",
                 static_cast<unsigned>(nsamp_cs), static_cast<unsigned>(nsamp_the));
        }
    }
    return nsamp_the;
}

std::span<const segd_trace_header_extension> extensions_of(const trace_loop& loop) {
    return std::span(loop.extensions.data(), loop.extensions_read);
}

// The traces of the channel sets before set cs of scan type st: where the set's traces start in the record.
int traces_before_set(const trace_loop& loop, int st, int cs) {
    int traces = 0;
    for (int k = 0; k < cs; ++k) {
        const segd_channel_set_header& csh = loop.history.tables.csd[st][k];
        traces += bcd4(csh.number_of_channels[0], csh.number_of_channels[1]);
    }
    return traces;
}

// The attributes of a trace with a descriptor, from its headers and the extensions read.
trace_attributes attributes_of(trace_loop& loop, const segd_dem_trace_header& dth,
                               const segd_channel_set_header* descriptor, int st, int cs) {
    channel_set_memo& set = loop.channel_set;
    if (set.descriptor != descriptor) {
        set = {descriptor, decode_channel_set_attributes(*descriptor), traces_before_set(loop, st, cs)};
    }
    return decode_trace_attributes(loop.shot.attributes, {&dth, descriptor, extensions_of(loop),
                                                          set.traces_before_set, &set.attributes});
}

// Multiplies the samples by the channel set's descale multiplier.
void apply_gain(const trace_loop& loop, int st, int cs, float* samples, int count) {
    const float multiplier = loop.history.tables.mmp[st][cs];
    for (int k = 0; k < count; ++k) samples[k] *= multiplier;
}

// A trace that split=N writes as records of at most N samples, or that the output takes whole.
void convert_in_pieces(trace_loop& loop, trace_identity trace, const segd_dem_trace_header& dth,
                       const segd_channel_set_header* descriptor, int st, int cs,
                       const trace_extent& extent) {
    const run_parameters& par = loop.par;
    const bool counted = descriptor && loop.shot.number >= par.ptmin;
    std::optional<trace_attributes> attributes;
    if (counted && wants_attributes(loop.out)) {
        trace.extensions = extensions_of(loop);
        attributes = attributes_of(loop, dth, descriptor, st, cs);
        trace.attributes = &*attributes;
    }
    const trace_source samples{
        .format_code = loop.shot.format_code,
        .twos_complement = loop.history.recorder.is_sercel,
        .recorded = extent.recorded,
        .first_sample = descriptor ? std::int64_t{2000} * descriptor->start_time : 0,  // units of 2 ms
        .interval_us = trace.sample_interval_us,
        .multiplier = descriptor && par.gain ? &loop.history.tables.mmp[st][cs] : nullptr,
        .written = counted && (par.aux || descriptor->channel_type == channel_type_seismic)};
    const pieces_written written =
        write_trace_samples(loop.out, loop.shot, trace, samples, par.split, loop.tape.in);
    trace_decoded(loop.samples, extent.kept);
    if (stream_ended(loop.tape)) {
        warn("trace %d: the input ends inside this trace; its missing bytes read as 0xFF",
             trace.field_trace_number);
    }
    for (int k = 0; counted && par.verbose && k < std::max(written.records, 1); ++k)
        count_trace(par, loop.counters);
}

void convert_trace(trace_loop& loop, const segd_dem_trace_header& dth) {
    // Stands for the descriptor a trace addresses when there is none: no duration, no subscans.
    static const segd_channel_set_header no_descriptor{};
    const run_parameters& par = loop.par;
    const shot_record& shot = loop.shot;

    const int st = bcd2(dth.scan_type) - 1;
    const int cs = bcd2(dth.channel_set) - 1;
    trace_identity trace = shot_identity(shot);
    trace.field_trace_number = bcd4(dth.trace_number[0], dth.trace_number[1]);
    const segd_channel_set_header* descriptor = find_descriptor(loop, st, cs);
    if (!descriptor) {
        // The trace is still read through, so that the input stays in step for the next one.
        warn("trace %d: scan type %d, channel set %d has no channel set descriptor; trace skipped",
             trace.field_trace_number, st + 1, cs + 1);
    }
    const segd_channel_set_header& csh = descriptor ? *descriptor : no_descriptor;

    const int nsamp_cs = channel_set_samples(loop.samples, csh, shot.counts.base_scan_interval);
    if (par.verbose) warn("nsamp_cs=%d\n", nsamp_cs);
    const int nsamp_the = read_extensions(loop, dth.the, nsamp_cs);
    if (descriptor) {
        trace.trace_id_code = trace_id_code(csh.channel_type);
        trace.delay_time = static_cast<std::int16_t>(2 * csh.start_time);  // milliseconds
    }

    const int nominal = trace_samples(loop.samples, par.ns, nsamp_the, nsamp_cs);
    require_format_before_rev3(shot.format_code);
    // With split every sample is kept, in pieces; an output that takes traces whole keeps them too.
    const bool every_sample = par.split != 0 || takes_whole_traces(loop.out);
    const trace_extent extent =
        settle_trace_extent(nominal, block_length(loop.tape), dth.the, sample_unit_of(shot.format_code),
                            trace.field_trace_number, every_sample ? INT_MAX : int{max_trace_samples});
    if (every_sample) return convert_in_pieces(loop, trace, dth, descriptor, st, cs, extent);
    // The samples are decoded in place behind the header's room; a record not written is not committed.
    float* samples = reserve_trace(loop.out, shot, extent.kept);
    decode_samples(shot.format_code, extent.kept, loop.history.recorder.is_sercel, decode_order(loop.out),
                   loop.tape.in, samples);
    // The samples not kept still belong to this trace; the next trace starts after them.
    skip_samples(shot.format_code, extent.recorded, extent.kept, loop.tape.in);
    trace_decoded(loop.samples, extent.kept);
    if (stream_ended(loop.tape)) {
        warn("trace %d: the input ends inside this trace; its missing bytes read as 0xFF",
             trace.field_trace_number);
    }
    if (!descriptor) return;

    if (par.gain) apply_gain(loop, st, cs, samples, extent.kept);
    if (shot.number < par.ptmin) return;
    if (par.aux || csh.channel_type == channel_type_seismic) {
        if (wants_attributes(loop.out)) {
            trace.extensions = extensions_of(loop);
            const trace_attributes attributes = attributes_of(loop, dth, descriptor, st, cs);
            trace.attributes = &attributes;
            commit_trace(loop.out, shot, trace, extent.kept);
        } else {
            commit_trace(loop.out, shot, trace, extent.kept);
        }
    }
    if (par.verbose) count_trace(par, loop.counters);
}

// On a tape the general trailers are a block of their own after the last trace; in a stream they follow
// the last trace. A file mark met in their place, or after too few traces, is the one that ends the shot.
// Returns whether that file mark was met.
bool read_general_trailers(trace_loop& loop, bool file_mark_read) {
    const int n_gt = loop.history.recorder.n_gt;
    if (n_gt > 0 && !file_mark_read)
        file_mark_read = !next_trace_block(loop.tape, loop.counters.trace_counter);
    if (file_mark_read) return true;
    segd_general_trailer gt;
    for (int k = 0; k < n_gt && !get_gt(gt, loop.tape.in); ++k) {
        if (loop.par.verbose == 2) info_gt(gt);
    }
    return false;
}

}  // namespace

void count_trace(const run_parameters& par, run_counters& counters) {
    const int written = ++counters.trace_counter;
    if (par.vblock > 0 && written % par.vblock == 0) warn(" %d traces from tape", written);
}

bool read_shot_traces(const run_parameters& par, tape_input& tape, const shot_record& shot,
                      const header_history& history, run_counters& counters, record_output& out) {
    if (shot.rev3) return read_rev3_traces(par, tape, shot, counters, out);
    trace_loop loop{par, shot, history, tape, out, counters, start_shot(shot.samples), {}, {}, 0, {}};
    bool file_mark_read = false;
    for (std::int64_t t = 0; t < shot.counts.n_chan; ++t) {
        if (!next_trace_block(tape, counters.trace_counter)) {
            file_mark_read = true;
            break;
        }
        screen_format_code(shot.format_code);
        segd_dem_trace_header dth;
        if (get_dth(dth, tape.in)) break;
        if (par.verbose == 2) info_dth(dth);
        convert_trace(loop, dth);
    }
    return read_general_trailers(loop, file_mark_read);
}
