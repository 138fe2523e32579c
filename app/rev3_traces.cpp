// The traces of a Revision 3 record: trace header, extension 1 and the typed extensions after it, the
// samples by the trace's own channel set; then the general trailer's units.
#include "app/rev3_traces.hpp"

#include <algorithm>
#include <bit>
#include <bitset>
#include <optional>
#include <utility>
#include <vector>

#include "app/trace_pieces.hpp"
#include "app/trace_time.hpp"
#include "app/traces.hpp"
#include "par/par.hpp"
#include "segd/channel_types.hpp"
#include "segd/utc_time.hpp"

namespace {

// What a channel set's traces have been told about, once per record.
enum told : std::uint8_t {
    told_channel_type = 1,
    told_interval = 2,
    told_delay = 4,
    told_extensions = 8,
    told_samples = 16,
};

// What the traces of one record read, and the little they change.
struct rev3_loop {
    const run_parameters& par;
    const shot_record& shot;
    const rev3_layout& layout;
    tape_input& tape;
    record_output& out;
    run_counters& counters;
    std::vector<std::pair<std::int64_t, int>> by_number{};  // (scan type x 65536 + set number, descriptor)
    std::vector<std::uint8_t> told{};                       // per descriptor
    std::vector<channel_set_attributes> set_attributes{};   // per descriptor
    // Per descriptor: the traces of the sets before it in its scan type, so that a trace's number in the
    // record is unique.
    std::vector<int> traces_before{};
    std::bitset<256> unknown_types_told{};
    bool first_extension_told = false;
    bool timestamp_told = false;
};

constexpr std::int64_t key(std::int64_t scan_type, std::int64_t set) {
    return scan_type * 65536 + set;
}

void index_channel_sets(rev3_loop& loop) {
    for (std::size_t k = 0; k < loop.layout.channel_sets.size(); ++k) {
        const rev3_channel_set& cs = loop.layout.channel_sets[k];
        loop.by_number.emplace_back(key(cs.scan_type, cs.number), static_cast<int>(k));
        loop.set_attributes.push_back(decode_rev3_channel_set_attributes(cs));
    }
    std::stable_sort(loop.by_number.begin(), loop.by_number.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    loop.told.assign(loop.layout.channel_sets.size(), 0);
    for (const rev3_channel_set& own : loop.layout.channel_sets) {
        std::int64_t before = 0;
        for (const rev3_channel_set& cs : loop.layout.channel_sets) {
            if (&cs == &own) break;
            if (cs.scan_type == own.scan_type) before += cs.channels;
        }
        loop.traces_before.push_back(static_cast<int>(before));
    }
}

// The descriptor a trace names, or -1.
int find_descriptor(const rev3_loop& loop, int scan_type, int set) {
    const auto found = std::lower_bound(loop.by_number.begin(), loop.by_number.end(), key(scan_type, set),
                                        [](const auto& entry, std::int64_t k) { return entry.first < k; });
    return found != loop.by_number.end() && found->first == key(scan_type, set) ? found->second : -1;
}

// Whether the set's traces have been told about `what` before; notes that they now have.
bool told_before(rev3_loop& loop, int descriptor, told what) {
    const bool before = loop.told[descriptor] & what;
    loop.told[descriptor] |= what;
    return before;
}

struct trace_headers {
    segd_dem_trace_header dth{};
    bool has_extension_1 = false;
    segd_rev3_trace_header_extension_1 extension_1{};
    std::optional<std::int64_t> timestamp{};
    // The extensions as read, for the attributes; the first three blocks of a position block.
    std::vector<segd_trace_header_extension> extensions{};
    std::optional<position_tuple> position{};
};

// Reads the trace header and its extensions into h, the last trace's, whose storage for the extensions it
// keeps; false when the input ends inside them.
bool read_trace_headers(rev3_loop& loop, trace_headers& h) {
    h = {.extensions = std::move(h.extensions)};
    h.extensions.clear();
    byte_stream* in = loop.tape.in;
    if (get_dth(h.dth, in)) return false;
    if (loop.par.verbose == 2) info_dth(h.dth);
    const int extensions = h.dth.the;
    h.has_extension_1 = extensions >= 1;
    if (h.has_extension_1) {
        if (get_rev3_the1(h.extension_1, in)) return false;
        h.extensions.push_back(std::bit_cast<segd_trace_header_extension>(h.extension_1));
        if (loop.par.verbose == 2) info_rev3_the1(h.extension_1);
        if (h.extension_1.type != block_type_extension_1 && !std::exchange(loop.first_extension_told, true)) {
            warn("record %d: the first trace header extension has block type %02x, not 40", loop.shot.number,
                 h.extension_1.type);
        }
    }
    segd_typed_block block;
    for (int k = 1; k < extensions; ++k) {
        if (get_typed_block(block, in)) return false;
        if (loop.par.verbose == 2) info_typed_block(block);
        h.extensions.push_back(std::bit_cast<segd_trace_header_extension>(block));
        if (block.type == block_type_timestamp) h.timestamp = be_signed(block.bytes, 8);
        if (block.type == block_type_position + 1) h.position = decode_position_tuple_1(block);
        if (!rev3_block_name(block.type) && !loop.unknown_types_told[block.type]) {
            loop.unknown_types_told[block.type] = true;
            warn(
                "record %d: a trace header extension has block type %02x, which SEG-D revision 3 does not "
                "define; skipped",
                loop.shot.number, block.type);
        }
    }
    return true;
}

// The identity of a trace of the set: its number, type, interval, and the time of its first sample, which
// in extended recording mode its timestamp block gives. Returns the microseconds from the second of its
// time to its first sample.
std::int64_t identify(rev3_loop& loop, const trace_headers& h, int descriptor, trace_identity& trace) {
    const rev3_channel_set& cs = loop.layout.channel_sets[descriptor];
    const std::optional<std::int16_t> code = rev3_trace_id_code(cs.channel_type);
    if (!code && !told_before(loop, descriptor, told_channel_type))
        warn("channel type %02x unknown", cs.channel_type);
    trace.trace_id_code = code.value_or(trace_id_dummy);
    trace.sample_interval_us = static_cast<int>(cs.interval_us);
    if (cs.interval_us > 32767) {
        trace.sample_interval_us = 0;
        if (!told_before(loop, descriptor, told_interval)) {
            warn(
                "record %d: channel set %d has a sample interval of %u microseconds, more than a trace "
                "record "
                "holds; written as 0",
                loop.shot.number, cs.number, cs.interval_us);
        }
    }
    std::int64_t first_sample = cs.start_time_us;
    if (loop.layout.sizes.extended_recording) {
        if (h.timestamp) {
            const std::int64_t ts = *h.timestamp;
            if (loop.layout.sizes.relative_time) {
                const std::int64_t seconds = ts / 1000000 - (ts % 1000000 < 0);
                trace.time = trace_time_of(posix_seconds_of(trace.time) + seconds);
                first_sample += ts - seconds * 1000000;
            } else {
                const utc_instant utc = utc_of_timestamp(ts);
                trace.time = trace_time_of(utc.posix_seconds);
                first_sample += utc.microseconds;
            }
        } else if (!std::exchange(loop.timestamp_told, true)) {
            warn(
                "record %d: trace %d has no timestamp block in extended recording mode; given the record's "
                "time",
                loop.shot.number, trace.field_trace_number);
        }
    }
    const std::int64_t delay = first_sample / 1000 - (first_sample % 1000 < 0);
    trace.delay_time = static_cast<std::int16_t>(std::clamp<std::int64_t>(delay, -32768, 32767));
    if (trace.delay_time != delay && !told_before(loop, descriptor, told_delay)) {
        warn("record %d: channel set %d starts %lld ms from time zero, more than a trace record holds",
             loop.shot.number, cs.number, static_cast<long long>(delay));
    }
    return first_sample;
}

// The samples a trace holds: extension 1's count (its descriptor's without one), checked against them.
std::int64_t recorded_samples(rev3_loop& loop, const trace_headers& h, int descriptor, int trace_number) {
    const rev3_channel_set* cs = descriptor >= 0 ? &loop.layout.channel_sets[descriptor] : nullptr;
    if (loop.par.ns != 0 && !reads_tape_blocks(loop.tape)) return loop.par.ns;  // ns is for streams
    if (!h.has_extension_1) {
        warn("trace %d: no trace header extension 1; its sample count taken from its channel set",
             trace_number);
        return cs ? cs->samples : 0;
    }
    const std::int64_t samples = static_cast<std::int64_t>(be_unsigned(h.extension_1.samples, 4));
    if (!cs) return samples;
    if (samples != cs->samples && !told_before(loop, descriptor, told_samples)) {
        warn("record %d: trace %d has %lld samples, its channel set %d %u; each trace read with its own",
             loop.shot.number, trace_number, static_cast<long long>(samples), cs->number, cs->samples);
    }
    if (h.dth.the != cs->extensions && !told_before(loop, descriptor, told_extensions)) {
        warn(
            "record %d: trace %d has %d trace header extensions, its channel set %d %d; each trace read with "
            "its own",
            loop.shot.number, trace_number, h.dth.the, cs->number, cs->extensions);
    }
    return samples;
}

// The trace's attributes, in the standard's layout: its time (in extended recording mode its own first
// sample), receiver line, point and index in both forms, sensor type, the receiver position of a position
// block, its channel set's gain type and filters.
trace_attributes rev3_attributes(const rev3_loop& loop, const trace_headers& h, int descriptor,
                                 const trace_identity& trace, std::int64_t first_sample) {
    trace_attributes a = decode_trace_attributes(loop.shot.attributes,
                                                 {&h.dth, nullptr, {}, 0, &loop.set_attributes[descriptor]});
    a.trace_number = trace.field_trace_number;
    a.record_trace_number = loop.traces_before[descriptor] + trace.field_trace_number;
    if (loop.layout.sizes.extended_recording && h.timestamp) {
        a.start_time_us = unix_us_of({trace.time.year, trace.time.day_of_year, trace.time.hour,
                                      trace.time.minute, trace.time.second, 0}) +
                          first_sample;
        a.time_from = time_source::clock;
    }
    if (h.has_extension_1)
        decode_standard_extension_1(h.extensions[0], loop.layout.channel_sets[descriptor].channel_type, a);
    if (h.position) {
        a.receiver_x = h.position->coordinate_1;
        a.receiver_y = h.position->coordinate_2;
        a.receiver_elevation = h.position->coordinate_3;
    }
    return a;
}

// Reads one trace, its headers into h; false when the input ended inside it.
bool convert_trace(rev3_loop& loop, trace_headers& h) {
    const run_parameters& par = loop.par;
    if (!read_trace_headers(loop, h)) return false;
    const int scan_type = rev3_trace_scan_type(h.dth), set = rev3_trace_channel_set(h.dth);
    trace_identity trace = shot_identity(loop.shot);
    trace.field_trace_number =
        static_cast<std::int32_t>(h.has_extension_1 ? rev3_trace_number(h.dth, h.extension_1)
                                                    : bcd4(h.dth.trace_number[0], h.dth.trace_number[1]));
    const int descriptor = find_descriptor(loop, scan_type, set);
    if (descriptor < 0) {
        warn("trace %d: scan type %d, channel set %d has no channel set descriptor; trace skipped",
             trace.field_trace_number, scan_type, set);
    }
    trace_source samples{.format_code = loop.shot.format_code,
                         .recorded = recorded_samples(loop, h, descriptor, trace.field_trace_number),
                         .written = false};
    if (descriptor >= 0) {
        const rev3_channel_set& cs = loop.layout.channel_sets[descriptor];
        samples.first_sample = identify(loop, h, descriptor, trace);
        samples.interval_us = static_cast<int>(cs.interval_us);
        if (par.gain) samples.multiplier = &cs.descale_multiplier;
        samples.written =
            loop.shot.number >= par.ptmin && (par.aux || cs.channel_type == channel_type_seismic);
    }
    std::optional<trace_attributes> attributes;
    if (samples.written && wants_attributes(loop.out)) {
        attributes = rev3_attributes(loop, h, descriptor, trace, samples.first_sample);
        trace.attributes = &*attributes;
        trace.extensions = h.extensions;
    }
    const pieces_written written =
        write_trace_samples(loop.out, loop.shot, trace, samples, par.split, loop.tape.in);
    if (written.refused) ++loop.counters.traces_lost;
    for (int k = 0; k < written.records && par.verbose; ++k) count_trace(par, loop.counters);
    loop.tape.chained_traces = loop.counters.trace_counter;
    if (sfeof(loop.tape.in) || sferror(loop.tape.in)) {
        warn("trace %d: the input ends inside this trace; its missing bytes read as 0xFF",
             trace.field_trace_number);
        return false;
    }
    return true;
}

// Moves on to `offset` from the record's start when general header block 3 puts the next part there,
// telling a difference from where the walk is.
void seek_stated(rev3_loop& loop, std::uint64_t stated, const char* part) {
    skip_block_padding(loop.tape);
    const std::int64_t at = sftell(loop.tape.in) - loop.layout.start;
    if (stated == 0 || static_cast<std::int64_t>(stated) == at) return;
    warn("record %d: general header block 3 puts the end of its %s at byte %llu, its blocks end at %lld",
         loop.shot.number, part, static_cast<unsigned long long>(stated), static_cast<long long>(at));
    for (std::int64_t k = at; k < static_cast<std::int64_t>(stated) && sfgetc(loop.tape.in) >= 0; ++k) {
    }
}

// The trailer's units: a description block (type 0x70) and the data blocks it counts, to `blocks` blocks;
// without a count (blocks < 0), to the end of the record's tape blocks.
void read_general_trailer(rev3_loop& loop, std::int64_t blocks) {
    const bool to_file_mark = blocks < 0;
    if (to_file_mark) blocks = INT64_MAX;
    segd_typed_block block;
    for (std::int64_t k = 0; k < blocks; ++k) {
        if (get_typed_block(block, loop.tape.in)) {
            if (!to_file_mark) warn("record %d: the input ends inside its general trailer", loop.shot.number);
            return;
        }
        if (block.type != block_type_trailer_description) {
            warn("record %d: general trailer block %lld has block type %02x, not 70; skipped",
                 loop.shot.number, static_cast<long long>(k + 1), block.type);
            continue;
        }
        if (loop.par.verbose == 2) info_typed_block(block);
        const std::int64_t data_blocks = static_cast<std::int64_t>(be_unsigned(block.bytes + 4, 4));
        for (std::int64_t d = 0; d < data_blocks && k + 1 < blocks; ++d, ++k) {
            if (get_typed_block(block, loop.tape.in)) {
                if (!to_file_mark)
                    warn("record %d: the input ends inside its general trailer", loop.shot.number);
                return;
            }
        }
    }
}

// The trailer's length in blocks, when its count is unknown: to the record size, or on a tape to the
// record's file mark (-1). In a stream without a record size nothing tells where the next record begins.
std::int64_t unknown_trailer_blocks(const rev3_loop& loop) {
    const auto at = static_cast<std::uint64_t>(sftell(loop.tape.in) - loop.layout.start);
    const std::uint64_t record_size = loop.layout.sizes.record_size;
    if (record_size != 0) return static_cast<std::int64_t>(record_size > at ? (record_size - at) / 32 : 0);
    if (reads_tape_blocks(loop.tape)) return -1;
    err("record %d: neither the general trailer's block count nor the record size is given; where the next "
        "record begins cannot be told",
        loop.shot.number);
}

}  // namespace

bool read_rev3_traces(const run_parameters& par, tape_input& tape, const shot_record& shot,
                      run_counters& counters, record_output& out) {
    rev3_loop loop{par, shot, *shot.rev3, tape, out, counters};
    index_channel_sets(loop);
    const std::int64_t traces = loop.layout.traces;
    trace_headers headers;
    for (std::int64_t t = 0; t < traces; ++t) {
        if (!convert_trace(loop, headers)) {
            warn("record %d: the input ends after %lld of its %lld traces", shot.number,
                 static_cast<long long>(t), static_cast<long long>(traces));
            counters.traces_lost += traces - t;
            return unchain_record_blocks(tape);
        }
    }
    seek_stated(loop, loop.layout.sizes.data_size, "traces");
    const std::uint32_t count = loop.layout.general.trailer_blocks;
    if (count != 0)
        read_general_trailer(loop, count == trailer_blocks_unknown ? unknown_trailer_blocks(loop) : count);
    if (count != trailer_blocks_unknown) seek_stated(loop, loop.layout.sizes.record_size, "record");
    return unchain_record_blocks(tape);
}
