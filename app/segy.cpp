// SEG-Y revision 2.0 output: the traces of the first record held back for the file headers, and the writing
// of every trace.
#include "app/segy.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "io/stream.hpp"
#include "par/par.hpp"

// A trace with its extension fits the output's room.
static_assert(2 * trace_header_bytes + sizeof(float) * max_trace_samples <= stdout_reserve_limit);

namespace {

// The two file headers at `room`.
void put_file_headers(segy_file& file, const segy_first_record* first, unsigned char* room) {
    const segy_textual_header text = make_segy_textual_header(file.run, file.map, file.extension_1, first);
    const segy_binary_header binary =
        make_segy_binary_header(file.run, first, file.run.aux != 0, file.extension_1);
    std::memcpy(room, text.data(), text.size());
    std::memcpy(room + text.size(), binary.data(), binary.size());
    // Kept for commit_segy_trace, which compares the intervals of later traces with it.
    file.sample_interval = first ? first->first_trace.sample_interval : 0;
    // From here on reserve_segy_trace hands out room in the output instead of in the held buffer.
    file.headers_written = true;
}

// Puts out `size` bytes at `bytes` in pieces that the output's room takes.
void put_out(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        // The static_assert above vouches for one trace per reservation, not for all the held ones
        // together. A piece may end in the middle of a trace, as the output is a plain run of
        // bytes.
        const std::size_t piece = std::min(size, stdout_reserve_limit);
        std::memcpy(sfreserve_stdout(piece), bytes, piece);
        sfcommit_stdout(piece);
        bytes += piece;
        size -= piece;
    }
}

// The file headers, then the traces held back.
void release_held_traces(segy_file& file) {
    unsigned char* room = sfreserve_stdout(segy_file_header_bytes);
    put_file_headers(file, &file.first, room);
    sfcommit_stdout(segy_file_header_bytes);
    put_out(file.held.get(), file.held_bytes);
    // A file.room that points into this buffer is invalid from here on, so a caller with a trace
    // still there must copy it out first.
    file.held.reset();
    file.held_bytes = 0;
}

// What a trace of the first record adds to its description.
void describe_held_trace(segy_first_record& first, const trace_record& header, const trace_attributes& a) {
    // The first trace also seeds both ends of the time range, so that the minimum and maximum
    // below start from a real time.
    if (first.traces++ == 0) {
        first.first_trace = header;
        first.first_attributes = a;
        first.earliest_us = first.latest_us = a.start_time_us;
    }
    first.earliest_us = std::min(first.earliest_us, a.start_time_us);
    first.latest_us = std::max(first.latest_us, a.start_time_us);
    // Both ends are set together or not at all, which lets range_text test only the low one. A
    // trace without the value leaves the range as it is.
    const auto widen = [](std::optional<double>& low, std::optional<double>& high, std::optional<double> v) {
        if (!v) return;
        low = low ? std::min(*low, *v) : *v;
        high = high ? std::max(*high, *v) : *v;
    };
    widen(first.lowest_line, first.highest_line, a.receiver_line);
    widen(first.lowest_point, first.highest_point, a.receiver_point);
}

}  // namespace

// Each buffer must pass through here only once, since a second swap would undo the first. On a
// little-endian host 1.0f, stored as 00 00 80 3F, becomes 3F 80 00 00.
void samples_to_big_endian(float* samples, int count) {
    if constexpr (std::endian::native != std::endian::big) {
        for (int k = 0; k < count; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, samples + k, sizeof bits);
            bits = __builtin_bswap32(bits);
            std::memcpy(samples + k, &bits, sizeof bits);
        }
    }
}

std::size_t segy_headers_of_trace(const segy_file& file) {
    return trace_header_bytes * (file.extension_1 ? 2 : 1);
}

unsigned char* reserve_segy_trace(segy_file& file) {
    // The trace's sample count is not known yet, so the room is for the longest one;
    // commit_segy_trace puts out only what the trace uses.
    const std::size_t size = segy_headers_of_trace(file) + sizeof(float) * max_trace_samples;
    if (file.headers_written) return file.room = sfreserve_stdout(size);
    // Allocated once: the traces held are released once they reach the limit, so one more always fits.
    if (!file.held) file.held = std::make_unique_for_overwrite<unsigned char[]>(segy_hold_limit + size);
    // The place moves on only when commit_segy_trace adds to held_bytes.
    return file.room = file.held.get() + file.held_bytes;
}

// Expects the samples already at file.room behind the space for the headers, and
// header.num_samples to be the number decoded there. It fills in the headers, then either commits
// the trace to the output or leaves it in the held buffer.
void commit_segy_trace(segy_file& file, const segy_shot_description& shot, int shot_number,
                       const trace_record& header, const trace_attributes& attributes,
                       const trace_statistics* statistics) {
    if (!file.headers_written && file.first.traces > 0 && shot_number != file.ensemble_shot) {
        // A trace of the next record: the first one is complete. Its room moves out of the held traces.
        const std::size_t size = segy_headers_of_trace(file) + sizeof(float) * header.num_samples;
        // The trace lies in the held buffer, just past the held traces, and release_held_traces
        // frees that buffer.
        const std::vector<unsigned char> trace(file.room, file.room + size);
        release_held_traces(file);
        // Reserved only after the release, so that the file headers and the held traces go out
        // ahead of this trace.
        file.room = sfreserve_stdout(size);
        std::memcpy(file.room, trace.data(), size);
    }
    if (shot_number != file.ensemble_shot) {
        // Keeps ensemble numbers rising from shot to shot: field records 101, 102, 102, 5 become
        // 101, 102, 103, 104. As ensemble_shot starts at 0, shot numbers need to start above it.
        file.ensemble_number = std::max<std::int64_t>(header.field_record_number, file.ensemble_number + 1);
        file.ensemble_shot = shot_number;
    }
    // Tested after the release above, so the trace that ended the first record is compared too.
    if (file.headers_written && header.sample_interval != file.sample_interval &&
        shot_number != file.shot_warned) {
        warn("shot %d (field record %d): sample interval %d us, not the %d us of the SEG-Y binary header",
             shot_number, header.field_record_number, header.sample_interval, file.sample_interval);
        file.shot_warned = shot_number;
    }
    // Held traces are counted as they arrive, which is also their order in the file, so the
    // numbers run from 1 without gaps.
    const segy_trace_numbers numbers{++file.traces_written, static_cast<std::int32_t>(file.ensemble_number),
                                     attributes.record_trace_number};
    put_segy_trace_header(header, numbers, file.room);
    // Placed after the standard header, so a mapped field takes over the bytes it shares with it.
    place_attributes(file.map, attributes, file.room, std::endian::big, statistics);
    if (file.extension_1) {
        const segy_trace_header extension = make_segy_trace_extension_1(header, numbers, attributes);
        std::memcpy(file.room + trace_header_bytes, extension.data(), extension.size());
    }
    // Only the samples present count. The next held trace starts right behind this one, so the
    // held bytes already have the layout of the file.
    const std::size_t size = segy_headers_of_trace(file) + sizeof(float) * header.num_samples;
    if (file.headers_written) {
        sfcommit_stdout(size);
        return;
    }
    // Must come before describe_held_trace, which raises the count tested here.
    if (file.first.traces == 0) file.first.shot = shot;
    describe_held_trace(file.first, header, attributes);
    file.held_bytes += size;
    // Tested after each trace, so held_bytes is below the limit at the next reservation and the
    // buffer has room for one more full trace.
    if (file.held_bytes >= segy_hold_limit) {
        // Set before the release, because the textual header made there reads it to say that it
        // describes only the first traces.
        file.first.whole = false;
        release_held_traces(file);
    }
}

void finish_segy_file(segy_file& file) {
    if (file.headers_written) return;
    if (file.first.traces > 0) {
        release_held_traces(file);
        return;
    }
    unsigned char* room = sfreserve_stdout(segy_file_header_bytes);
    // With no first record the textual header says that no trace was written, and the binary
    // header leaves its sample interval 0.
    put_file_headers(file, nullptr, room);
    sfcommit_stdout(segy_file_header_bytes);
}
