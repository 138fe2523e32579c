// The SPS records of a run as look-up tables, built once: receiver and source points hashed by their
// (line, point), the relation runs grouped by field record. Line and point numbers compare as the SPS
// numbers they are, on two decimals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "geometry/sps_reader.hpp"

// A line and point in hundredths.
struct station_key {
    std::int64_t line = 0, point = 0;
    bool operator==(const station_key&) const = default;
};
inline std::size_t hash_of(const station_key& k) {
    const std::uint64_t h =
        (static_cast<std::uint64_t>(k.line) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(k.point)) *
        0xBF58476D1CE4E5B9u;
    return static_cast<std::size_t>(h ^ h >> 31);
}
// The key of a line and point; none for a value beyond what SPS fields hold.
std::optional<station_key> key_of(double line, double point);

// The points of one kind, sorted by (line, point, index), and where each (line, point) starts: an open
// addressing hash of twice their number of slots or more, probed linearly (no allocation per station). A
// slot holds no key: its first point's is the key, so that the table takes 8 bytes a slot.
struct sps_stations {
    sps_point_list points;
    struct slot {
        std::uint32_t first = 0, count = 0;  // count 0: an empty slot
    };
    std::vector<slot> by_station;  // a power of two in size
};

// The point of (line, point, index): the one of that index, else the only point of the line and point;
// its position in `points`, or none.
std::optional<std::size_t> find_point(const sps_stations& stations, double line, double point,
                                      std::optional<int> index);

// The relation runs of one field record, in the order of the files.
struct sps_record_runs {
    std::uint32_t first = 0, count = 0;
    bool several_sources = false;  // its runs name more than one source
};

struct sps_tables {
    std::vector<sps_file_info> files;
    sps_stations receivers, sources;
    sps_relation_list relations;  // grouped by field record, file order within a record
    std::unordered_map<std::int64_t, sps_record_runs> by_record;
    double metres_per_unit = 1;  // of every file of the set
};

// The tables of a set of records. Two points of one kind and (line, point, index) with different values
// end the run, naming both cards; identical repeats are kept once. Files whose grid units differ end it too.
sps_tables make_sps_tables(sps_records records);

// A receiver station as a relation run gives it for a channel.
struct relation_station {
    double line = 0, point = 0;
    int index = 1;
};
// The station of `channel` in the runs of a record (the first run that covers it), or none.
std::optional<relation_station> channel_station(const sps_tables& tables, const sps_record_runs& runs,
                                                int channel);
