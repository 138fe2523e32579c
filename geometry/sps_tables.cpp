// Look-up tables of SPS points and relations.
#include "geometry/sps_tables.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "par/par.hpp"

namespace {

// Beyond this no SPS field reaches, and a trace's value cannot name an SPS station.
constexpr double largest_number = 1e16;

std::int64_t hundredths(double v) {
    return std::llround(v * 100);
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

sps_stations make_stations(std::vector<sps_point> points, const std::vector<sps_file_info>& files,
                           char kind) {
    const auto order = [](const sps_point& p) {
        const station_key k = key_unchecked(p.line, p.point);
        return std::tuple(k.line, k.point, p.index);
    };
    std::stable_sort(points.begin(), points.end(),
                     [&](const sps_point& a, const sps_point& b) { return order(a) < order(b); });
    sps_stations stations;
    for (const sps_point& p : points) {
        if (!stations.points.empty() && order(stations.points.back()) == order(p)) {
            const sps_point& first = stations.points.back();
            if (same_values(first, p)) continue;
            err("sps=%s line %d: %c %.2f/%.2f index %d differs from the same station at sps=%s line %d",
                path_of(files, p.origin), p.origin.line, kind, p.line, p.point, p.index,
                path_of(files, first.origin), first.origin.line);
        }
        stations.points.push_back(p);
    }
    stations.by_station.reserve(stations.points.size());
    for (std::size_t k = 0; k < stations.points.size(); ++k) {
        const sps_point& p = stations.points[k];
        const auto at = stations.by_station
                            .try_emplace(key_unchecked(p.line, p.point),
                                         sps_stations::span{static_cast<std::uint32_t>(k), 0})
                            .first;
        ++at->second.count;
    }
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
    const auto found = stations.by_station.find(*key);
    if (found == stations.by_station.end()) return std::nullopt;
    const sps_stations::span s = found->second;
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
