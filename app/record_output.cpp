// The output of a run: trace records or SEG-Y, and the header dump; or the caller's destination.
#include "app/record_output.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/stream.hpp"

// Completes the header of each decoded trace and sends the trace to one of three places: trace
// records on standard output, a SEG-Y file, or the callbacks of a caller. An open function sets
// the state in record_output that the later steps read. For each trace, reserve_trace gives the
// room, the decoder fills it in the order decode_order names, and commit_trace emits it. The
// samples are not passed to commit_trace, which relies on the room last reserved. The assertion
// keeps the longest trace record within one reservation of standard output.
static_assert(max_trace_record_bytes <= stdout_reserve_limit);

namespace {

void fill_header(trace_record& header, const shot_record& shot, const trace_identity& trace, int count) {
    header.field_record_number = shot.values.file_number;
    header.field_trace_number = trace.field_trace_number;
    // Set anew for each trace, which also undoes the dead code that commit_trace leaves in the
    // shared header after a cut trace.
    header.trace_id_code = trace.trace_id_code;
    header.delay_time = trace.delay_time;
    // A trace taken whole may hold more samples than the field can count.
    header.num_samples = static_cast<std::uint16_t>(std::min(count, int{max_trace_samples}));
    header.sample_interval = static_cast<std::int16_t>(trace.sample_interval_us);
    header.year_recorded = static_cast<std::int16_t>(trace.time.year);
    header.day_of_year = static_cast<std::int16_t>(trace.time.day_of_year);
    header.hour_of_day = static_cast<std::int16_t>(trace.time.hour);
    header.minute_of_hour = static_cast<std::int16_t>(trace.time.minute);
    header.second_of_minute = static_cast<std::int16_t>(trace.time.second);
}

bool to_caller(const record_output& out) {
    return out.destination.commit != nullptr;
}

// The traces that are not seismic are passed as a difference: 100 traces with 96 seismic ones give
// 4.
segy_shot_description describe_shot(const shot_record& shot) {
    return {{shot.segd_revision[0], shot.segd_revision[1]},
            shot.manufacturer_code,
            shot.format_code,
            shot.attributes.layout,
            shot.sets_per_scan_type,
            shot.seismic_traces,
            shot.traces - shot.seismic_traces,
            shot.record_length_ms};
}

}  // namespace

// Trace number, identification code, delay and attributes keep their defaults of zero or null;
// whoever describes the single trace sets them on a copy.
trace_identity shot_identity(const shot_record& shot) {
    const segd_record_values& v = shot.values;
    trace_identity trace;
    trace.sample_interval_us = v.base_scan_interval_us;
    trace.time = {
        .year = v.year, .day_of_year = v.day_of_year, .hour = v.hour, .minute = v.minute, .second = v.second};
    return trace;
}

void open_record_output(const run_parameters& par, const tape_input& tape, attribute_map map,
                        record_output& out) {
    out.segy = par.segy != 0;
    // Scaling needs native floats, so with gain the swap to big-endian waits until commit_trace.
    out.scaled_after_decoding = out.segy && par.gain != 0;
    out.records_carry_attributes = !out.segy && par.attributes != 0;
    out.statistics = par.qc != 0;
    sfstdout_carries(out.segy ? "SEG-Y" : "trace records");
    out.map = std::move(map);
    if (out.segy) {
        out.file.run = {par.tape, reads_tape_blocks(tape), par.gain, par.aux, par.ns, par.ptmin, par.ptmax};
        // Copied from out.map, because the parameter `map` has already been moved from.
        out.file.map = out.map;
        out.file.extension_1 = par.segy_ext != 0;
    }
    if (par.headers) open_header_dump(out.dump, par.headers, files_of_run(par, tape));
}

void open_caller_output(const trace_destination& destination, record_output& out) {
    out.destination = destination;
}

void merge_geometry(record_output& out, const sps_geometry& geometry) {
    out.geometry = start_geometry_merge(geometry);
    // Opening the output assigns file.run as a whole, so a pointer set before that would be lost.
    out.file.run.geometry = &geometry.tables;
}

// Each condition stands for a user of the attributes in commit_trace. The caller, dump and SEG-Y
// paths there dereference the pointer, so a true result obliges the trace loop to supply them.
bool wants_attributes(const record_output& out) {
    return out.segy || out.records_carry_attributes || out.dump.file || to_caller(out) || out.geometry;
}

trace_sample_limit samples_a_trace_may_have(const record_output& out) {
    return {.samples = max_trace_samples,
            .refused = out.segy && !to_caller(out),
            .whole = takes_whole_traces(out)};
}

float* reserve_trace(record_output& out, const shot_record& shot, int count) {
    if (to_caller(out)) return out.destination.room(out.destination.context, shot, count);
    if (out.segy) {
        unsigned char* room = reserve_segy_trace(out.file);
        return reinterpret_cast<float*>(room + segy_headers_of_trace(out.file));
    }
    // Reserves for the longest record whatever `count` is; commit_trace later commits just the
    // bytes used.
    out.room = sfreserve_stdout(max_trace_record_bytes);
    return reinterpret_cast<float*>(out.room + trace_header_bytes);
}

bool takes_whole_traces(const record_output& out) {
    return to_caller(out) && out.destination.grow != nullptr;
}

float* grow_trace(record_output& out, int kept, int count) {
    return out.destination.grow(out.destination.context, kept, count);
}

std::endian decode_order(const record_output& out) {
    // SEG-Y samples are big-endian: the decoders store them so, unless gain is still to scale them.
    return out.segy && !out.scaled_after_decoding ? std::endian::big : std::endian::native;
}

void output_shot(record_output& out, const shot_record& shot, int ptmin) {
    if (out.dump.file && shot.number >= ptmin) dump_shot(out.dump, shot);
}

void commit_trace(record_output& out, const shot_record& shot, const trace_identity& trace, int count,
                  bool only_record) {
    fill_header(out.header, shot, trace, count);
    // Declared at function level because `attributes` may point into it until the trace is
    // written.
    std::optional<trace_attributes> merged;
    const trace_attributes* attributes = trace.attributes;
    if (out.geometry && attributes) {
        // The channel of a seismic trace is its trace number; other traces have none.
        trace_attributes& into = only_record ? *trace.attributes : merged.emplace(*attributes);
        // Seismic trace 37 looks up channel 37, an auxiliary trace channel 0. The code comes from
        // the header just filled, before a cut trace is marked dead.
        const int channel = out.header.trace_id_code == 1 ? out.header.field_trace_number : 0;
        merge_trace_geometry(*out.geometry, shot.number, shot.values.file_number, channel, into);
        attributes = &into;
    }
    if (to_caller(out)) {
        out.destination.commit(out.destination.context, shot, out.header, *attributes, trace.statistics,
                               count);
        return;
    }
    // Counted before the dump, so its first trace is number 1; traces handed to a caller are not
    // counted.
    ++out.traces_committed;
    if (out.dump.file) {
        dump_trace(out.dump, shot, out.traces_committed, out.header, *attributes, trace.extensions, trace.cut,
                   trace.statistics);
    }
    if (!out.segy) {
        // The samples were decoded in place behind the header, so the header is all that is left
        // to copy.
        std::memcpy(out.room, &out.header, trace_header_bytes);
        if (out.records_carry_attributes) {
            // Must follow the header copy, which would overwrite any mapped field that lies within
            // the header.
            place_attributes(out.map, *attributes, out.room, std::endian::native, trace.statistics);
        }
        // With 4-byte floats, 1000 samples commit trace_header_bytes + 4000 bytes.
        sfcommit_stdout(trace_header_bytes + sizeof(float) * count);
        return;
    }
    if (out.scaled_after_decoding) {
        samples_to_big_endian(reinterpret_cast<float*>(out.file.room + segy_headers_of_trace(out.file)),
                              count);
    }
    // The description is rebuilt when the shot number changes, not for every trace.
    if (shot.number != out.described_shot) {
        out.shot_described = describe_shot(shot);
        out.described_shot = shot.number;
    }
    if (!trace.cut) {
        commit_segy_trace(out.file, out.shot_described, shot.number, out.header, *attributes,
                          trace.statistics);
        return;
    }
    // A trace the input cut short is dead, whatever component its sensor would give it.
    out.header.trace_id_code = trace_id_dead;
    // A copy, so that the trace's own or merged attributes keep their component.
    trace_attributes dead = *attributes;
    dead.component.reset();
    commit_segy_trace(out.file, out.shot_described, shot.number, out.header, dead, trace.statistics);
}

void finish_record_output(record_output& out) {
    if (out.segy) finish_segy_file(out.file);
    // SEG-Y works with the copy of the map made at opening, so its report is taken from that copy.
    report_unfit_values(out.segy ? out.file.map : out.map);
    close_header_dump(out.dump);
}
