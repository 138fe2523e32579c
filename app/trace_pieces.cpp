// A trace in pieces, cut or refused.
#include "app/trace_pieces.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "app/trace_record.hpp"
#include "app/trace_statistics.hpp"
#include "app/trace_time.hpp"
#include "par/par.hpp"
#include "segd/decode.hpp"

namespace {

// Decodes a trace's samples piece after piece. A format whose unit holds several samples (8015: four in
// ten bytes) is decoded a unit at a time into a buffer of its own, so that a piece may end inside a unit;
// the samples of its other formats go straight to the record.
struct piece_decoder {
    const trace_source& t;
    byte_stream* in;
    int unit_samples;
    std::int64_t decoded = 0;     // samples taken from the input
    std::vector<float> staged{};  // decoded and not yet written, at most a unit's worth left over
    std::int64_t lost_from = std::numeric_limits<std::int64_t>::max();  // the first sample the input lacks

    void decode(int count, std::endian order, float* out) {
        const int held = decode_samples(*t.format, count, t.twos_complement, order, in, out);
        if (held < count) lost_from = std::min(lost_from, decoded + held);
        decoded += count;
    }
    // Of the samples [first, first + count) of the trace, those the input lacks.
    std::int64_t missing(std::int64_t first, int count) const {
        return std::clamp<std::int64_t>(first + count - std::max(lost_from, first), 0, count);
    }

    void next(int count, std::endian order, float* out) {
        // A piece of whole units, or the trace's last, ends no unit that another piece still needs.
        if (staged.empty() && (count % unit_samples == 0 || decoded + count >= t.recorded)) {
            decode(count, order, out);
            return;
        }
        const std::size_t have = staged.size();
        if (static_cast<std::size_t>(count) > have) {
            const std::int64_t wanted = std::min<std::int64_t>(
                (count - have + unit_samples - 1) / unit_samples * unit_samples, t.recorded - decoded);
            staged.resize(have + static_cast<std::size_t>(wanted));
            decode(static_cast<int>(wanted), order, staged.data() + have);
        }
        if (count > 0) std::memcpy(out, staged.data(), sizeof(float) * count);
        staged.erase(staged.begin(), staged.begin() + count);
    }
};

void scale(float* samples, int count, float multiplier) {
    for (int k = 0; k < count; ++k) samples[k] *= multiplier;
}

// A record's samples as they go out, after any gain: the trace's identity for it says whether the input
// cut them short, and with qc=1 carries their statistics, `missing` of them (the last) lacking in the input,
// against the format's full scale scaled by the gain as the samples are.
struct record_samples {
    trace_identity identity;
    trace_statistics statistics{};

    record_samples(const record_output& out, const trace_identity& trace, const trace_source& t,
                   const float* samples, int count, std::int64_t missing)
        : identity(trace) {
        identity.cut = missing > 0;
        if (!out.statistics) return;
        std::optional<float> full_scale = full_scale_of(t.format->code);
        if (full_scale && t.multiplier) *full_scale *= std::fabs(*t.multiplier);
        statistics = statistics_of(samples, count, missing, decode_order(out), full_scale);
        identity.statistics = &statistics;
    }
};

// Commits a piece after the first, whose first sample is the trace's sample `first`: its own time and delay.
void commit_later_piece(record_output& out, const shot_record& shot, trace_identity identity,
                        const trace_source& t, std::int64_t first, int count) {
    place_first_sample(identity, t.first_sample + first * t.interval_us);
    std::optional<trace_attributes> shifted;
    if (identity.attributes) {
        shifted = *identity.attributes;
        shifted->start_time_us += first * t.interval_us;
        identity.attributes = &*shifted;
    }
    commit_trace(out, shot, identity, count);
}

void tell_cut(const trace_identity& trace, std::int64_t recorded, std::int64_t kept) {
    warn("trace %d: %lld samples do not fit in a trace record, %d kept", trace.field_trace_number,
         static_cast<long long>(recorded), static_cast<int>(kept));
}

// A trace for an output that takes it whole: its room grows a record's worth of samples at a time, so that
// a trace that the input cuts short ends with the piece in which its bytes ran out (filled with 0xFF as a
// record is) instead of a fill as long as its header claims.
pieces_written write_whole_trace(record_output& out, const shot_record& shot, const trace_identity& trace,
                                 const trace_source& t, byte_stream* in) {
    constexpr std::int64_t piece = max_trace_samples;
    const std::int64_t wanted = std::min<std::int64_t>(t.recorded, INT_MAX);
    if (wanted < t.recorded) {
        warn("trace %d: %lld samples, more than a trace can hold whole; %d kept", trace.field_trace_number,
             static_cast<long long>(t.recorded), INT_MAX);
    }
    piece_decoder decoder{t, in, sample_unit_of(*t.format).samples};
    const std::endian order = decode_order(out);
    int count = static_cast<int>(std::min(piece, wanted));
    float* samples = reserve_trace(out, shot, count);
    decoder.next(count, order, samples);
    while (count < wanted && !sfeof(in) && !sferror(in)) {
        const int kept = count;
        count = static_cast<int>(std::min(kept + piece, wanted));
        samples = grow_trace(out, kept, count);
        decoder.next(count - kept, order, samples + kept);
    }
    if (t.multiplier) scale(samples, count, *t.multiplier);
    const record_samples record(out, trace, t, samples, count, decoder.missing(0, count));
    commit_trace(out, shot, record.identity, count, true);
    if (decoder.decoded < t.recorded)
        skip_samples(*t.format, t.recorded, static_cast<int>(decoder.decoded), in);
    return {.records = 1};
}

}  // namespace

pieces_written write_trace_samples(record_output& out, const shot_record& shot, const trace_identity& trace,
                                   const trace_source& t, const trace_sample_limit& limit, int split,
                                   byte_stream* in) {
    if (split == 0 && t.written && t.recorded <= limit.samples) {
        // The usual trace: one record of all its samples.
        const int count = static_cast<int>(t.recorded);
        float* samples = reserve_trace(out, shot, count);
        const int held = decode_samples(*t.format, count, t.twos_complement, decode_order(out), in, samples);
        if (t.multiplier) scale(samples, count, *t.multiplier);
        const record_samples record(out, trace, t, samples, count, count - held);
        commit_trace(out, shot, record.identity, count, true);
        return {.records = 1};
    }
    const bool fits = split != 0 || limit.whole || t.recorded <= limit.samples;
    if (!t.written) {
        if (!fits && t.tells_skipped) tell_cut(trace, t.recorded, limit.samples);
        skip_samples(*t.format, t.recorded, 0, in);
        return {};
    }
    if (split == 0 && limit.whole) return write_whole_trace(out, shot, trace, t, in);
    if (!fits && limit.refused) {
        warn(
            "trace %d of record %d: %lld samples, more than a SEG-Y trace holds (65535); trace not written "
            "(split=N writes it in pieces of N samples)",
            trace.field_trace_number, shot.number, static_cast<long long>(t.recorded));
        skip_samples(*t.format, t.recorded, 0, in);
        return {.refused = true};
    }
    if (!fits) tell_cut(trace, t.recorded, limit.samples);
    const std::int64_t piece = split != 0 ? split : limit.samples;
    piece_decoder decoder{t, in, sample_unit_of(*t.format).samples};
    pieces_written written;
    for (std::int64_t first = 0; first < t.recorded || first == 0; first += piece) {
        const int count = static_cast<int>(std::min(piece, t.recorded - first));
        float* samples = reserve_trace(out, shot, count);
        const std::endian order = decode_order(out);
        decoder.next(count, order, samples);
        if (t.multiplier) scale(samples, count, *t.multiplier);
        const record_samples record(out, trace, t, samples, count, decoder.missing(first, count));
        if (first == 0) {
            commit_trace(out, shot, record.identity, count);
        } else {
            commit_later_piece(out, shot, record.identity, t, first, count);
        }
        ++written.records;
        // Pieces past the end of the input would only repeat its missing bytes.
        if (split == 0 || sfeof(in) || sferror(in)) break;
    }
    // Without split, the samples a record cannot hold still belong to the trace.
    if (decoder.decoded < t.recorded)
        skip_samples(*t.format, t.recorded, static_cast<int>(decoder.decoded), in);
    return written;
}
