// The one loop over the traces of a record, whatever its revision: the trace's headers by its revision's
// reader, its channel set, whether it is written, its samples whole or in pieces, the messages of a trace
// cut short, and the progress count.
#include "app/traces.hpp"

#include <algorithm>

#include "app/input_end.hpp"
#include "app/trace_loop.hpp"
#include "app/trace_pieces.hpp"
#include "par/par.hpp"

namespace {

constexpr std::int64_t key(std::int64_t scan_type, std::int64_t set) {
    return scan_type * 65536 + set;
}

void index_channel_sets(trace_loop& loop) {
    const std::vector<channel_set>& sets = loop.shot.channel_sets;
    loop.by_number.reserve(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k)
        loop.by_number.emplace_back(key(sets[k].scan_type, sets[k].number), static_cast<int>(k));
    std::stable_sort(loop.by_number.begin(), loop.by_number.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    loop.told.assign(sets.size(), 0);
}

// The channel set a trace header names, or null.
const channel_set* find_channel_set(trace_loop& loop, int scan_type, int set) {
    if (loop.last_set && loop.last_set->scan_type == scan_type && loop.last_set->number == set)
        return loop.last_set;
    const auto found = std::lower_bound(loop.by_number.begin(), loop.by_number.end(), key(scan_type, set),
                                        [](const auto& entry, std::int64_t k) { return entry.first < k; });
    if (found == loop.by_number.end() || found->first != key(scan_type, set)) return nullptr;
    return loop.last_set = &loop.shot.channel_sets[static_cast<std::size_t>(found->second)];
}

// Counts traces written (with verbose), with a progress line every vblock traces.
void count_traces(const run_parameters& par, run_counters& counters, int traces) {
    for (int k = 0; k < traces && par.verbose; ++k) {
        const int written = ++counters.trace_counter;
        if (par.vblock > 0 && written % par.vblock == 0) warn(" %d traces from tape", written);
    }
}

// Writes the samples of a described trace, and tells of it; false when the input ended inside it.
bool write_trace(trace_loop& loop, const revision_traces& revision, const trace_description& trace,
                 const trace_source& samples, bool in_window) {
    const pieces_written written = write_trace_samples(loop.out, loop.shot, trace.identity, samples,
                                                       loop.limit, loop.par.split, loop.tape.in);
    if (written.refused) ++loop.counters.traces_lost;
    const bool cut = sfeof(loop.tape.in) || sferror(loop.tape.in);
    if (revision.tells_every_trace_read) {
        if (cut) trace_cut(trace.identity.field_trace_number);
        if (in_window) count_traces(loop.par, loop.counters, std::max(written.records, 1));
    } else {
        count_traces(loop.par, loop.counters, written.records);
        if (cut) trace_cut(trace.identity.field_trace_number);
    }
    return !cut;
}

// Converts the trace whose headers have been read; false when the input ended inside it.
bool convert_trace(trace_loop& loop, const revision_traces& revision) {
    const run_parameters& par = loop.par;
    const shot_record& shot = loop.shot;
    const trace_headers& h = loop.headers;
    const channel_set* set = find_channel_set(loop, h.scan_type, h.set);
    if (!set) {
        // The trace is still read through, so that the input stays in step for the next one.
        warn("trace %d: scan type %d, channel set %d has no channel set descriptor; trace skipped", h.number,
             h.scan_type, h.set);
    }
    trace_description trace = revision.describe(loop, h, set);
    const bool in_window = set && shot.number >= par.ptmin;
    const trace_source samples{.format = shot.format,
                               .twos_complement = shot.twos_complement,
                               .recorded = trace.recorded,
                               .first_sample = trace.first_sample,
                               .interval_us = trace.interval_us,
                               .multiplier = set && par.gain ? &set->descale_multiplier : nullptr,
                               .written = in_window && (par.aux || set->channel_type == channel_type_seismic),
                               .tells_skipped = revision.tells_every_trace_read};
    if (!samples.written || !loop.attributes_wanted)
        return write_trace(loop, revision, trace, samples, in_window);
    trace_attributes attributes = revision.attributes(loop, h, *set, trace);
    trace.identity.attributes = &attributes;
    trace.identity.extensions = h.extensions;
    return write_trace(loop, revision, trace, samples, in_window);
}

}  // namespace

bool told_before(trace_loop& loop, const channel_set& set, told what) {
    std::uint8_t& told = loop.told[static_cast<std::size_t>(&set - loop.shot.channel_sets.data())];
    const bool before = told & what;
    told |= what;
    return before;
}

bool read_shot_traces(const run_parameters& par, tape_input& tape, const shot_record& shot,
                      run_counters& counters, record_output& out) {
    const revision_traces& revision = shot.rev3 ? rev3_traces : rev2_traces;
    trace_loop loop{par, shot, tape, out, counters};
    loop.running_samples = shot.samples;
    index_channel_sets(loop);
    bool file_mark_read = false;
    for (std::int64_t t = 0; t < shot.traces; ++t) {
        if (!revision.begin_trace(loop)) {
            file_mark_read = true;
            break;
        }
        if (revision.read_headers(loop, loop.headers) && convert_trace(loop, revision)) continue;
        traces_cut(shot.number, t, shot.traces);
        counters.traces_lost += shot.traces - t;
        return revision.end_record(loop, false, false);
    }
    return revision.end_record(loop, true, file_mark_read);
}
