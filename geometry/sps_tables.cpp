// Look-up tables of SPS points and relations.
#include "geometry/sps_tables.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <tuple>

#include "par/par.hpp"

namespace {

// Beyond this no SPS field reaches, and a trace's value cannot name an SPS station.
constexpr double largest_number = 1e16;

// Half away from zero, as the values of SPS fields (within largest_number) allow without a range check.
std::int64_t hundredths(double v) {
    return static_cast<std::int64_t>(v * 100 + (v < 0 ? -0.5 : 0.5));
}

station_key key_unchecked(double line, double point) {
    return {hundredths(line), hundredths(point)};
}

bool same_values(const sps_point& a, const sps_point& b) {
    return std::tie(a.code, a.static_ms, a.depth, a.datum, a.uphole_ms, a.water_depth, a.easting, a.northing,
                    a.elevation) == std::tie(b.code, b.static_ms, b.depth, b.datum, b.uphole_ms,
                                             b.water_depth, b.easting, b.northing, b.elevation);
}

const char* path_of(const std::vector<sps_file_info>& files, const sps_origin& o) {
    return files[static_cast<std::size_t>(o.file)].path.c_str();
}

station_key key_of_point(const sps_point& p) {
    return key_unchecked(p.line, p.point);
}

// The slot of a station in the hash: its own, or the empty one where it would go.
std::size_t slot_of(const sps_stations& stations, const station_key& key) {
    const std::size_t mask = stations.by_station.size() - 1;
    std::size_t at = hash_of(key) & mask;
    while (stations.by_station[at].count != 0 &&
           !(key_of_point(stations.points[stations.by_station[at].first]) == key))
        at = (at + 1) & mask;
    return at;
}

// A station's place in the sort: (line, point, index) in hundredths, then the card's place.
using station_order = std::tuple<std::int64_t, std::int64_t, int>;
using ordered_point = std::pair<station_order, std::uint32_t>;

// The points in the order of `keys`, identical repeats kept once; a repeat that differs ends the run.
sps_point_list take_in_order(const sps_point_list& points, const std::vector<ordered_point>& keys,
                             const std::vector<sps_file_info>& files, char kind) {
    sps_point_list taken;
    taken.reserve(points.size());
    const station_order* previous = nullptr;
    for (const auto& [key, k] : keys) {
        const sps_point& p = points[k];
        if (previous && *previous == key) {
            const sps_point& first = taken.back();
            if (same_values(first, p)) continue;
            err("sps=%s line %d: %c %.2f/%.2f index %d differs from the same station at sps=%s line %d",
                path_of(files, p.origin), p.origin.line, kind, p.line, p.point, p.index,
                path_of(files, first.origin), first.origin.line);
        }
        taken.push_back(p);
        previous = &key;
    }
    return taken;
}

station_order order_of(const sps_point& p) {
    const station_key key = key_of_point(p);
    return {key.line, key.point, p.index};
}

// The hash of the stations' points, built in one pass that checks their order too: false (the hash left
// unfinished) at the first point that is not after the one before it by (line, point, index).
bool hash_in_order(sps_stations& stations) {
    const sps_point_list& points = stations.points;
    std::vector<sps_stations::slot>& table = stations.by_station;
    // Every slot empty: written once (the table is larger than a core's cache).
    table.assign(std::bit_ceil(2 * points.size() + 1), sps_stations::slot{});
    const std::size_t mask = table.size() - 1;
    // The table is bigger than a core's cache: the slot of a station some ahead is fetched while this one's
    // is filled, its key kept for its turn.
    constexpr std::size_t ahead = 16;
    struct pending {
        station_key key;
        std::size_t home;
    };
    std::array<pending, ahead> next{};
    const auto fetch = [&](std::size_t k) {
        const station_key key = key_of_point(points[k]);
        const std::size_t home = hash_of(key) & mask;
        __builtin_prefetch(&table[home], 1);
        next[k % ahead] = {key, home};
    };
    for (std::size_t k = 0; k < std::min(ahead, points.size()); ++k) fetch(k);
    station_key previous{};
    std::size_t previous_slot = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const pending p = next[k % ahead];
        if (k + ahead < points.size()) fetch(k + ahead);
        if (k > 0) {
            if (std::tie(p.key.line, p.key.point) < std::tie(previous.line, previous.point)) return false;
            if (p.key == previous) {
                if (points[k].index <= points[k - 1].index) return false;
                ++table[previous_slot].count;  // another index of the same station
                continue;
            }
        }
        std::size_t at = p.home;
        while (table[at].count != 0) at = (at + 1) & mask;
        table[at] = {static_cast<std::uint32_t>(k), 1};
        previous = p.key;
        previous_slot = at;
    }
    return true;
}

sps_stations make_stations(sps_point_list points, const std::vector<sps_file_info>& files, char kind) {
    sps_stations stations;
    stations.points = std::move(points);
    // Files are written sorted, and most have every station once: for them the order is only checked as the
    // hash is built, and the points stay where they are.
    if (hash_in_order(stations)) return stations;
    std::vector<ordered_point> keys(stations.points.size());
    for (std::size_t k = 0; k < stations.points.size(); ++k)
        keys[k] = {order_of(stations.points[k]), static_cast<std::uint32_t>(k)};
    std::sort(keys.begin(), keys.end());
    stations.points = take_in_order(stations.points, keys, files, kind);
    hash_in_order(stations);  // sorted now, each station once: in order
    return stations;
}

double common_unit(const std::vector<sps_file_info>& files) {
    const sps_file_info* first = nullptr;
    for (const sps_file_info& f : files) {
        if (!f.metres_per_unit) continue;
        if (!first) {
            first = &f;
        } else if (std::fabs(*f.metres_per_unit - *first->metres_per_unit) > 1e-9) {
            err("sps=%s: grid unit of %.10g m differs from the %.10g m of sps=%s", f.path.c_str(),
                *f.metres_per_unit, *first->metres_per_unit, first->path.c_str());
        }
    }
    return first ? *first->metres_per_unit : 1.0;
}

}  // namespace

std::optional<station_key> key_of(double line, double point) {
    if (!(std::fabs(line) <= largest_number && std::fabs(point) <= largest_number)) return std::nullopt;
    return key_unchecked(line, point);
}

std::optional<std::size_t> find_point(const sps_stations& stations, double line, double point,
                                      std::optional<int> index) {
    const std::optional<station_key> key = key_of(line, point);
    if (!key) return std::nullopt;
    if (stations.by_station.empty()) return std::nullopt;
    const sps_stations::slot& s = stations.by_station[slot_of(stations, *key)];
    if (s.count == 0) return std::nullopt;
    for (std::uint32_t k = s.first; k < s.first + s.count; ++k)
        if (index && stations.points[k].index == *index) return k;
    // SmartSolo, for one, writes a file counter where the index is: the only point there is the one.
    if (s.count == 1) return s.first;
    return std::nullopt;
}

sps_tables make_sps_tables(sps_records records) {
    sps_tables tables;
    tables.metres_per_unit = common_unit(records.files);
    tables.receivers = make_stations(std::move(records.receivers), records.files, 'R');
    tables.sources = make_stations(std::move(records.sources), records.files, 'S');
    tables.relations = std::move(records.relations);
    std::stable_sort(
        tables.relations.begin(), tables.relations.end(),
        [](const sps_relation& a, const sps_relation& b) { return a.field_record < b.field_record; });
    for (std::size_t k = 0; k < tables.relations.size(); ++k) {
        const sps_relation& x = tables.relations[k];
        const auto at =
            tables.by_record
                .try_emplace(x.field_record, sps_record_runs{static_cast<std::uint32_t>(k), 0, false})
                .first;
        sps_record_runs& runs = at->second;
        const sps_relation& first = tables.relations[runs.first];
        if (key_unchecked(x.source_line, x.source_point) !=
                key_unchecked(first.source_line, first.source_point) ||
            x.source_index != first.source_index)
            runs.several_sources = true;
        ++runs.count;
    }
    tables.files = std::move(records.files);
    return tables;
}

std::optional<relation_station> channel_station(const sps_tables& tables, const sps_record_runs& runs,
                                                int channel) {
    for (std::uint32_t k = runs.first; k < runs.first + runs.count; ++k) {
        const sps_relation& x = tables.relations[k];
        const int low = std::min(x.from_channel, x.to_channel), high = std::max(x.from_channel, x.to_channel);
        if (channel < low || channel > high) continue;
        const int from_start = std::abs(channel - x.from_channel);
        if (from_start % x.channel_increment != 0) continue;
        const int step = from_start / x.channel_increment;
        const int steps = (high - low) / x.channel_increment;
        const double point =
            steps == 0 ? x.from_receiver : x.from_receiver + (x.to_receiver - x.from_receiver) * step / steps;
        return relation_station{x.receiver_line, static_cast<double>(hundredths(point)) / 100,
                                x.receiver_index};
    }
    return std::nullopt;
}
