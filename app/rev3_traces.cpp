// The traces of a Revision 3 record: trace header, extension 1 and the typed extensions after it, the
// samples by the trace's own channel set; then the general trailer's units.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "app/input_end.hpp"
#include "app/trace_loop.hpp"
#include "app/trace_time.hpp"
#include "par/par.hpp"
#include "segd/channel_types.hpp"
#include "segd/utc_time.hpp"

namespace {

bool begin_trace(trace_loop&) {
    return true;  // the record's tape blocks are chained
}

// Reads the trace header and its extensions into h, the last trace's, whose storage for the extensions it
// keeps; false when the input ends inside them.
bool read_headers(trace_loop& loop, trace_headers& h) {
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
    h.scan_type = rev3_trace_scan_type(h.dth);
    h.set = rev3_trace_channel_set(h.dth);
    h.number =
        static_cast<std::int32_t>(h.has_extension_1 ? rev3_trace_number(h.dth, h.extension_1)
                                                    : bcd4(h.dth.trace_number[0], h.dth.trace_number[1]));
    return true;
}

// The identity of a trace of the set: its number, type, interval, and the time of its first sample, which
// in extended recording mode its timestamp block gives. Returns the microseconds from the second of its
// time to its first sample.
std::int64_t identify(trace_loop& loop, const trace_headers& h, const channel_set& cs,
                      trace_identity& trace) {
    const rev3_layout& layout = *loop.shot.rev3;
    if (!cs.trace_id_code && !told_before(loop, cs, told_channel_type))
        warn("channel type %02x unknown", cs.channel_type);
    trace.trace_id_code = cs.trace_id_code.value_or(trace_id_dummy);
    trace.sample_interval_us = static_cast<int>(cs.interval_us);
    if (cs.interval_us > 32767) {
        trace.sample_interval_us = 0;
        if (!told_before(loop, cs, told_interval)) {
            warn(
                "record %d: channel set %d has a sample interval of %u microseconds, more than a trace "
                "record "
                "holds; written as 0",
                loop.shot.number, cs.number, cs.interval_us);
        }
    }
    std::int64_t first_sample = cs.start_us;
    if (layout.sizes.extended_recording) {
        if (h.timestamp) {
            const std::int64_t ts = *h.timestamp;
            if (layout.sizes.relative_time) {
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
    if (trace.delay_time != delay && !told_before(loop, cs, told_delay)) {
        warn("record %d: channel set %d starts %lld ms from time zero, more than a trace record holds",
             loop.shot.number, cs.number, static_cast<long long>(delay));
    }
    return first_sample;
}

// The samples a trace holds: extension 1's count (its descriptor's without one), checked against them.
std::int64_t recorded_samples(trace_loop& loop, const trace_headers& h, const channel_set* cs,
                              int trace_number) {
    if (loop.par.ns != 0 && !reads_tape_blocks(loop.tape)) return loop.par.ns;  // ns is for streams
    if (!h.has_extension_1) {
        warn("trace %d: no trace header extension 1; its sample count taken from its channel set",
             trace_number);
        return cs ? *cs->samples : 0;
    }
    const std::int64_t samples = static_cast<std::int64_t>(be_unsigned(h.extension_1.samples, 4));
    if (!cs) return samples;
    if (samples != *cs->samples && !told_before(loop, *cs, told_samples)) {
        warn("record %d: trace %d has %lld samples, its channel set %d %u; each trace read with its own",
             loop.shot.number, trace_number, static_cast<long long>(samples), cs->number,
             static_cast<unsigned>(*cs->samples));
    }
    if (h.dth.the != cs->extensions && !told_before(loop, *cs, told_extensions)) {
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
trace_attributes attributes(const trace_loop& loop, const trace_headers& h, const channel_set& set,
                            const trace_description& description) {
    const trace_identity& trace = description.identity;
    const std::int64_t first_sample = description.first_sample;
    trace_attributes a =
        decode_trace_attributes(loop.shot.attributes, {&h.dth, nullptr, {}, 0, &set.attributes});
    a.trace_number = trace.field_trace_number;
    a.record_trace_number = static_cast<int>(set.traces_before) + trace.field_trace_number;
    if (loop.shot.rev3->sizes.extended_recording && h.timestamp) {
        a.start_time_us = unix_us_of({trace.time.year, trace.time.day_of_year, trace.time.hour,
                                      trace.time.minute, trace.time.second, 0}) +
                          first_sample;
        a.time_from = time_source::clock;
    }
    if (h.has_extension_1) decode_standard_extension_1(h.extensions[0], set.channel_type, a);
    if (h.position) {
        a.receiver_x = h.position->coordinate_1;
        a.receiver_y = h.position->coordinate_2;
        a.receiver_elevation = h.position->coordinate_3;
    }
    return a;
}

trace_description describe(trace_loop& loop, const trace_headers& h, const channel_set* set) {
    trace_description trace{.identity = loop.record_identity};
    trace.identity.field_trace_number = h.number;
    trace.recorded = recorded_samples(loop, h, set, h.number);
    if (set) {
        trace.first_sample = identify(loop, h, *set, trace.identity);
        trace.interval_us = static_cast<int>(set->interval_us);
    }
    return trace;
}

// Moves on to `offset` from the record's start when general header block 3 puts the next part there,
// telling a difference from where the walk is.
void seek_stated(trace_loop& loop, std::uint64_t stated, const char* part) {
    skip_block_padding(loop.tape);
    const std::int64_t at = sftell(loop.tape.in) - loop.shot.rev3->start;
    if (stated == 0 || static_cast<std::int64_t>(stated) == at) return;
    warn("record %d: general header block 3 puts the end of its %s at byte %llu, its blocks end at %lld",
         loop.shot.number, part, static_cast<unsigned long long>(stated), static_cast<long long>(at));
    for (std::int64_t k = at; k < static_cast<std::int64_t>(stated) && sfgetc(loop.tape.in) >= 0; ++k) {
    }
}

// The trailer's units: a description block (type 0x70) and the data blocks it counts, to `blocks` blocks;
// without a count (blocks < 0), to the end of the record's tape blocks.
void read_general_trailer(trace_loop& loop, std::int64_t blocks) {
    const bool to_file_mark = blocks < 0;
    if (to_file_mark) blocks = INT64_MAX;
    segd_typed_block block;
    for (std::int64_t k = 0; k < blocks; ++k) {
        if (get_typed_block(block, loop.tape.in)) {
            if (!to_file_mark) trailer_cut(loop.shot.number);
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
                if (!to_file_mark) trailer_cut(loop.shot.number);
                return;
            }
        }
    }
}

// A stream's trailer of unknown length in a record of unknown size: its units, each a description block
// and the data blocks it counts, up to the first block that is not a description block, which is left to
// the next record, or to the end of the input.
void walk_general_trailer(trace_loop& loop) {
    byte_stream* in = loop.tape.in;
    segd_typed_block block;
    for (;;) {
        const std::int64_t at = sftell(in);
        const unsigned char* next = sfreserve(in, sizeof block);
        if (!next) return;  // the end of the input, or a part of a block for the next record's reader
        std::memcpy(&block, next, sizeof block);
        if (block.type != block_type_trailer_description) {
            sfseek(in, at);
            return;
        }
        if (loop.par.verbose == 2) info_typed_block(block);
        const std::int64_t data_blocks = static_cast<std::int64_t>(be_unsigned(block.bytes + 4, 4));
        for (std::int64_t d = 0; d < data_blocks; ++d) {
            if (get_typed_block(block, in)) return trailer_cut(loop.shot.number);
        }
    }
}

// The trailer's length in blocks, when its count is unknown: to the record size, or on a tape to the
// record's file mark (-1).
std::int64_t unknown_trailer_blocks(const trace_loop& loop) {
    const auto at = static_cast<std::uint64_t>(sftell(loop.tape.in) - loop.shot.rev3->start);
    const std::uint64_t record_size = loop.shot.rev3->sizes.record_size;
    if (record_size != 0) return static_cast<std::int64_t>(record_size > at ? (record_size - at) / 32 : 0);
    return -1;
}

// After the traces of a whole record, its general trailer, at the positions general header block 3 gives;
// the chain of the record's tape blocks ends here.
bool end_record(trace_loop& loop, bool whole, bool) {
    if (whole) {
        const rev3_layout& layout = *loop.shot.rev3;
        seek_stated(loop, layout.sizes.data_size, "traces");
        const std::uint32_t count = layout.general.trailer_blocks;
        const bool size_unknown = layout.sizes.record_size == 0 && !reads_tape_blocks(loop.tape);
        if (count == trailer_blocks_unknown && size_unknown) {
            walk_general_trailer(loop);
        } else if (count != 0) {
            read_general_trailer(loop,
                                 count == trailer_blocks_unknown ? unknown_trailer_blocks(loop) : count);
        }
        if (count != trailer_blocks_unknown) seek_stated(loop, layout.sizes.record_size, "record");
    }
    return unchain_record_blocks(loop.tape);
}

}  // namespace

const revision_traces rev3_traces{.begin_trace = begin_trace,
                                  .read_headers = read_headers,
                                  .describe = describe,
                                  .attributes = attributes,
                                  .end_record = end_record,
                                  .tells_every_trace_read = false};
