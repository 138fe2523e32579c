// The traces of a Revision 0-2 record: on a tape each trace a block of its own, the trace header and its
// extensions, the sample count from the sources of app/sample_count.hpp; then the general trailers.
#include <climits>
#include <string>

#include "app/input_end.hpp"
#include "app/sample_count.hpp"
#include "app/trace_loop.hpp"
#include "par/par.hpp"
#include "segd/channel_types.hpp"
#include "segd/decode.hpp"

namespace {

// SEG-Y trace identification code of a trace of the set; an unknown channel type is told for every trace.
std::int16_t trace_id_code(const channel_set& set) {
    if (!set.trace_id_code) warn("channel type %02x unknown", set.channel_type);
    return set.trace_id_code.value_or(trace_id_dummy);
}

bool begin_trace(trace_loop& loop) {
    if (!next_trace_block(loop.tape, loop.counters.trace_counter)) return false;
    screen_format_code(loop.shot.format_code);
    return true;
}

// The trace header and as many of its extensions as the input holds.
bool read_headers(trace_loop& loop, trace_headers& h) {
    if (get_dth(h.dth, loop.tape.in)) return false;
    if (loop.par.verbose == 2) info_dth(h.dth);
    h.scan_type = bcd2(h.dth.scan_type);
    h.set = bcd2(h.dth.channel_set);
    h.number = bcd4(h.dth.trace_number[0], h.dth.trace_number[1]);
    h.extensions.clear();
    segd_trace_header_extension extension;
    for (int e = 0; e < h.dth.the && !get_the(extension, loop.tape.in); ++e)
        h.extensions.push_back(extension);
    return true;
}

// The line of every extension read; returns the trace's sample count that the first one carries (bytes
// 8-10), or 0.
int tell_extensions(trace_loop& loop, const trace_headers& h, int nsamp_cs) {
    const int extensions = h.dth.the;
    if (extensions == 0) return 0;
    if (extensions != loop.line_extensions) {
        loop.line_extensions = extensions;
        loop.extension_line = "segd_dem_trace_header.the = " + std::to_string(extensions);
    }
    int nsamp_the = 0;
    for (std::size_t e = 0; e < h.extensions.size(); ++e) {
        warn_text(loop.extension_line);
        if (e == 0) {
            const std::uint8_t* bytes = h.extensions[0].bytes;
            nsamp_the = static_cast<int>(be24(bytes[7], bytes[8], bytes[9]));
            if (loop.par.verbose) warn("nsamp_the=%d\n", nsamp_the);
        }
        if (nsamp_the != 0 && nsamp_cs != 0 && nsamp_cs != nsamp_the) {
            warn("Demux trace header nsamp %u != Demux trace header nsamp %u\n",
                 static_cast<unsigned>(nsamp_cs), static_cast<unsigned>(nsamp_the));
        }
    }
    return nsamp_the;
}

trace_description describe(trace_loop& loop, const trace_headers& h, const channel_set* set) {
    const run_parameters& par = loop.par;
    const shot_record& shot = loop.shot;
    trace_description trace{.identity = loop.record_identity};
    trace.identity.field_trace_number = h.number;
    const int nsamp_cs = set && set->samples ? static_cast<int>(*set->samples) : loop.running_samples;
    if (par.verbose) warn("nsamp_cs=%d\n", nsamp_cs);
    const int nsamp_the = tell_extensions(loop, h, nsamp_cs);
    if (set) {
        trace.identity.trace_id_code = trace_id_code(*set);
        trace.identity.delay_time = static_cast<std::int16_t>(set->start_us / 1000);  // milliseconds
        trace.first_sample = set->start_us;
    }
    trace.interval_us = trace.identity.sample_interval_us;

    const int nominal =
        trace_samples({.shot = shot.samples, .running = loop.running_samples}, par.ns, nsamp_the, nsamp_cs);
    const sample_format& format = require_sample_format(shot.format, shot.format_code);
    // With split every sample is kept, in pieces; an output that takes traces whole keeps them too.
    const int limit = par.split != 0 || loop.limit.whole ? INT_MAX : static_cast<int>(loop.limit.samples);
    const trace_extent extent = settle_trace_extent(nominal, block_length(loop.tape), h.dth.the,
                                                    sample_unit_of(format), h.number, limit);
    loop.running_samples = extent.kept;
    trace.recorded = extent.recorded;
    return trace;
}

trace_attributes attributes(const trace_loop& loop, const trace_headers& h, const channel_set& set,
                            const trace_description&) {
    return decode_trace_attributes(
        loop.shot.attributes,
        {&h.dth, set.descriptor, h.extensions, static_cast<int>(set.traces_before), &set.attributes});
}

// On a tape the general trailers are a block of their own after the last trace; in a stream they follow
// the last trace. A file mark met in their place, or after too few traces, is the one that ends the shot.
bool end_record(trace_loop& loop, bool whole, bool file_mark_read) {
    if (!whole) return false;  // the input has ended
    const int n_gt = loop.shot.counts.n_gt;
    if (n_gt > 0 && !file_mark_read)
        file_mark_read = !next_trace_block(loop.tape, loop.counters.trace_counter);
    if (file_mark_read) return true;
    segd_general_trailer gt;
    for (int k = 0; k < n_gt; ++k) {
        if (get_gt(gt, loop.tape.in)) {
            if (!reads_tape_blocks(loop.tape) && sfeof(loop.tape.in)) trailer_cut(loop.shot.number);
            break;
        }
        if (loop.par.verbose == 2) info_gt(gt);
    }
    return false;
}

}  // namespace

const revision_traces rev2_traces{.begin_trace = begin_trace,
                                  .read_headers = read_headers,
                                  .describe = describe,
                                  .attributes = attributes,
                                  .end_record = end_record,
                                  .tells_every_trace_read = true};
