// The SPS reader on arbitrary text: the input split at NUL bytes into files of one set, read into tables,
// then every relation run expanded channel by channel and traces merged at the stations of the set. A card
// that the reader refuses ends the run through err, which the harness unwinds. Beyond memory safety it
// checks what the tables promise: a channel lands on a point within its run's two ends, and a point found
// is one of the station asked for.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "geometry/geometry_merge.hpp"
#include "geometry/sps_tables.hpp"

namespace {

constexpr std::size_t max_files = 8;
// Channels tried per run: enough to reach both ends and the steps between of any short run.
constexpr int channels_per_run = 64;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

sps_records read_files(const std::uint8_t* data, std::size_t size) {
    sps_records records;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t k = 0; start <= all.size() && k < max_files; ++k) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        read_sps_text(all.substr(start, end - start), "fuzz" + std::to_string(k), records);
        start = end + 1;
    }
    return records;
}

void expand_runs(const sps_tables& t) {
    for (const auto& [record, runs] : t.by_record) {
        for (std::uint32_t k = runs.first; k < runs.first + runs.count; ++k) {
            const sps_relation& x = t.relations[k];
            const int low = std::min(x.from_channel, x.to_channel);
            const int high = std::max(x.from_channel, x.to_channel);
            for (int c = low; c < low + channels_per_run; ++c) {
                const std::optional<relation_station> s = channel_station(t, runs, c);
                // The first run of a record answers for every channel it covers.
                const bool covered = c <= high && (c - x.from_channel) % x.channel_increment == 0;
                check(!covered || k != runs.first || s.has_value());
                if (!s || !covered || k != runs.first) continue;
                const double lowest = std::min(x.from_receiver, x.to_receiver) - 0.01;
                const double highest = std::max(x.from_receiver, x.to_receiver) + 0.01;
                check(s->point >= lowest && s->point <= highest);
            }
        }
    }
}

void merge_stations(const sps_tables& t) {
    const sps_geometry geometry{t, 10};
    geometry_merge merge = start_geometry_merge(geometry);
    int shot = 0;
    for (const sps_point& p : t.receivers.points) {
        const std::optional<std::size_t> found = find_point(t.receivers, p.line, p.point, p.index);
        check(found.has_value());
        const sps_point& q = t.receivers.points[*found];
        check(key_of(q.line, q.point) == key_of(p.line, p.point));
        trace_attributes a;
        a.receiver_line = p.line;
        a.receiver_point = p.point;
        a.receiver_index = p.index;
        a.receiver_x = p.easting;
        a.receiver_y = p.northing;
        a.source_line = p.line;
        a.source_point = p.point;
        ++shot;
        merge_trace_geometry(merge, shot, shot, 1, a);
        if (a.offset) check(std::isfinite(*a.offset) || std::isinf(*a.offset));
    }
    for (const auto& [record, runs] : t.by_record) {
        trace_attributes a;
        ++shot;
        merge_trace_geometry(merge, shot, record, t.relations[runs.first].from_channel, a);
    }
    report_geometry(merge, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    until_run_ends([&] {
        const sps_tables t = make_sps_tables(read_files(data, size));
        expand_runs(t);
        merge_stations(t);
    });
    return 0;
}
