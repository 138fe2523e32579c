// The merge of SPS geometry into trace attributes, and its report.
#include "geometry/geometry_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "par/par.hpp"

namespace {

constexpr std::size_t keys_named = 5;  // in each warning, the first of what matched nothing
// SPS positions keep centimetres, so that a midpoint of two positions on decimetres is exact; heights
// their decimetre.
constexpr int sps_position_decimals = 2;
constexpr int sps_height_decimals = 1;

// Up to ten significant digits and no trailing zeros, so a source reads "S 3101/1201.5 index 2"
// and whole numbers show no decimal point.
std::string station_text(char kind, double line, double point, std::optional<int> index) {
    char text[96];
    if (index) {
        std::snprintf(text, sizeof text, "%c %.10g/%.10g index %d", kind, line, point, *index);
    } else {
        std::snprintf(text, sizeof text, "%c %.10g/%.10g", kind, line, point);
    }
    return text;
}

// The key that `text` makes, among the first few.
template <typename Text>
void note(std::vector<std::string>& first, Text text) {
    // The callable runs only while there is room, so a survey with thousands of mismatches builds
    // just the first few strings. Keys stay in order of arrival, repeats included.
    if (first.size() < keys_named) first.push_back(text());
}

std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& k : keys) text += (text.empty() ? "" : ", ") + k;
    return text;
}

// For a survey in feet of 0.3048 m, 30.48 m becomes 100. An absent value stays absent.
std::optional<double> in_unit(const std::optional<double>& v, double metres_per_unit) {
    return v ? std::optional<double>(*v / metres_per_unit) : std::nullopt;
}
// A recorder position beyond the tolerance from the SPS one (both in metres) is counted, the farthest kept.
void compare_position(geometry_merge& merge, const std::optional<double>& x, const std::optional<double>& y,
                      const sps_point& p, char kind) {
    // Needs the recorder's position still in metres and not yet replaced by the station's, so
    // merge_trace_geometry calls it before either happens.
    if (!x || !y || !p.easting || !p.northing) return;
    // Successive traces of a shot usually repeat the source position, so the last distance is kept
    // under the point's address and the recorder's coordinates. Only the arithmetic is saved: a
    // far source is still counted once for every trace that carries it.
    position_distance& last = merge.last_distance;
    if (last.point != &p || last.x != *x || last.y != *y) {
        const double f = merge.geometry->tables.metres_per_unit;
        last = {&p, *x, *y, std::hypot(*x - *p.easting * f, *y - *p.northing * f)};
    }
    const double d = last.metres;
    // Written as a negation so that a NaN distance returns here too and is not counted.
    if (!(d > merge.geometry->tolerance_m)) return;
    geometry_tally& t = merge.tally;
    ++t.far_positions;
    if (d > t.farthest_m) {
        t.farthest_m = d;
        t.farthest = station_text(kind, p.line, p.point, p.index);
    }
}

// The recorder's lengths in the survey's unit, where the survey is not in metres.
void recorder_values_in_unit(trace_attributes& a, double f) {
    // Must run before the station's values are applied, since those are in the survey's unit
    // already and would be divided a second time. Receiver coordinates that are not projected are
    // left as they are.
    if (f == 1) return;
    if (a.coordinates == coordinate_kind::projected) {
        a.receiver_x = in_unit(a.receiver_x, f);
        a.receiver_y = in_unit(a.receiver_y, f);
    }
    a.receiver_elevation = in_unit(a.receiver_elevation, f);
    a.receiver_depth = in_unit(a.receiver_depth, f);
    a.receiver_water_depth = in_unit(a.receiver_water_depth, f);
    a.source_x = in_unit(a.source_x, f);
    a.source_y = in_unit(a.source_y, f);
    a.source_elevation = in_unit(a.source_elevation, f);
}

void apply_receiver(const sps_point& r, trace_attributes& a) {
    // Read before the next line changes the kind: the decimals of a position that was not
    // projected say nothing about the SPS one. A projected position with 3 decimals keeps 3,
    // anything else ends with at least 2.
    const int kept = a.coordinates == coordinate_kind::projected ? a.position_decimals : 0;
    a.coordinates = coordinate_kind::projected;
    a.position_decimals = std::max(kept, sps_position_decimals);
    a.receiver_x = r.easting;
    a.receiver_y = r.northing;
    // Plain assignments, so a field the station leaves empty also clears the recorder's value.
    // Water depth is the exception and changes only when the station has one.
    a.receiver_elevation = r.elevation;
    a.receiver_datum = r.datum;
    a.receiver_static = r.static_ms;
    if (r.water_depth) a.receiver_water_depth = r.water_depth;
}

// Leaves the kind of coordinates alone; that follows the receiver. Empty fields of the source
// point clear what the recorder gave, water depth included.
void apply_source(const sps_point& s, trace_attributes& a) {
    if (a.coordinates == coordinate_kind::projected)
        a.position_decimals = std::max(a.position_decimals, sps_position_decimals);
    a.source_x = s.easting;
    a.source_y = s.northing;
    a.source_elevation = s.elevation;
    a.source_depth = s.depth;
    a.source_datum = s.datum;
    a.source_water_depth = s.water_depth;
    a.source_static = s.static_ms;
    a.uphole_time = s.uphole_ms;
}

// Offset and midpoint of a trace with both positions. The offset is negative where the receiver is
// below the source point on the same line, positive otherwise (on another line too).
void work_out_offset(trace_attributes& a) {
    // All four coordinates are needed, and projected ones, because the distance is a plain plane
    // distance. Otherwise offset and midpoint keep the values they had.
    if (!a.receiver_x || !a.receiver_y || !a.source_x || !a.source_y ||
        a.coordinates != coordinate_kind::projected)
        return;
    const double distance = std::hypot(*a.receiver_x - *a.source_x, *a.receiver_y - *a.source_y);
    std::optional<station_key> receiver, source;
    if (a.receiver_line && a.receiver_point) receiver = key_of(*a.receiver_line, *a.receiver_point);
    if (a.source_line && a.source_point) source = key_of(*a.source_line, *a.source_point);
    // Receiver point 2050 and source point 2060 on one line give a negative offset; equal points
    // give a positive one, as does a trace where either station is unknown. The index plays no
    // part.
    const bool behind =
        receiver && source && receiver->line == source->line && receiver->point < source->point;
    a.offset = behind ? -distance : distance;
    a.cdp_x = (*a.receiver_x + *a.source_x) / 2;
    a.cdp_y = (*a.receiver_y + *a.source_y) / 2;
}

// The point of a station, looked up again only where it is not the last one's; null when there is none.
const sps_point* find_station(const sps_stations& stations, station_lookup& last, double line, double point,
                              std::optional<int> index) {
    // A failed lookup is remembered as well, as a null pointer, so a run of traces at an unknown
    // station searches once. The made flag tells that from a cache never filled. The pointer goes
    // into stations.points, which must therefore not change during the merge.
    if (!last.made || last.line != line || last.point != point || last.index != index) {
        const std::optional<std::size_t> found = find_point(stations, line, point, index);
        last = {true, line, point, index, found ? &stations.points[*found] : nullptr};
    }
    return last.found;
}

// The record's own source, or that of its first relation run.
const sps_point* record_source(geometry_merge& merge, trace_attributes& a) {
    const sps_tables& tables = merge.geometry->tables;
    if (merge.runs) {
        // The relation decides which source is looked up, even when the trace names another. The
        // trace's own source station is filled in only when it has neither line nor point.
        const sps_relation& x = tables.relations[merge.runs->first];
        if (!a.source_line && !a.source_point) {
            a.source_line = x.source_line;
            a.source_point = x.source_point;
            a.source_index = x.source_index;
        }
        return find_station(tables.sources, merge.last_source, x.source_line, x.source_point, x.source_index);
    }
    if (!a.source_line || !a.source_point) return nullptr;
    return find_station(tables.sources, merge.last_source, *a.source_line, *a.source_point, a.source_index);
}

// The trace's receiver: by its channel in the record's relation runs, whose station then becomes the
// trace's own; else by its own station.
const sps_point* trace_receiver(geometry_merge& merge, int channel, trace_attributes& a) {
    const sps_tables& tables = merge.geometry->tables;
    if (merge.runs) {
        // A channel outside the record's runs falls through to the trace's own station. When a run
        // does cover it, the trace takes that station even if the receiver table lacks it; the
        // result is then null, and the warning names the station that was sought.
        if (const std::optional<relation_station> st = channel_station(tables, *merge.runs, channel)) {
            a.receiver_line = st->line;
            a.receiver_point = st->point;
            a.receiver_index = st->index;
            return find_station(tables.receivers, merge.last_receiver, st->line, st->point, st->index);
        }
    }
    if (!a.receiver_line || !a.receiver_point) return nullptr;
    return find_station(tables.receivers, merge.last_receiver, *a.receiver_line, *a.receiver_point,
                        a.receiver_index);
}

// Shot 0 stands for no record started yet, so callers must number shots from something else.
// Records without a source are only named here; their count is worked out later as the difference
// from all records.
void end_record(geometry_merge& merge) {
    if (merge.shot == 0) return;
    if (merge.record_matched) {
        ++merge.tally.records_with_source;
    } else {
        note(merge.tally.unmatched_records,
             [&] { return "field record " + std::to_string(merge.field_record); });
    }
}

void start_record(geometry_merge& merge, int shot, std::int64_t field_record) {
    // The previous record is closed first, while its field record and matched flag are still in
    // place.
    end_record(merge);
    merge.shot = shot;
    merge.field_record = field_record;
    merge.record_matched = false;
    ++merge.tally.records;
    const auto found = merge.geometry->tables.by_record.find(field_record);
    // Points into the tables' map, with null for a record that no relation names. The station
    // caches are not reset, since they are keyed by station and hold across records.
    merge.runs = found == merge.geometry->tables.by_record.end() ? nullptr : &found->second;
    if (merge.runs && merge.runs->several_sources) {
        ++merge.tally.records_several_sources;
        note(merge.tally.several_sources, [&] { return "field record " + std::to_string(field_record); });
    }
}

// Counts every unused point but names only the first few. The flags and the points share one
// index, so used must have been sized from these same stations.
std::int64_t unused(const std::vector<bool>& used, const sps_stations& stations, char kind,
                    std::vector<std::string>& first) {
    std::int64_t count = 0;
    for (std::size_t k = 0; k < used.size(); ++k) {
        if (used[k]) continue;
        ++count;
        const sps_point& p = stations.points[k];
        note(first, [&] { return station_text(kind, p.line, p.point, p.index); });
    }
    return count;
}

}  // namespace

sps_geometry read_sps_geometry(const std::vector<std::string>& paths, double tolerance_m) {
    return {make_sps_tables(read_sps_files(paths)), tolerance_m};
}

// The merge keeps a pointer to the geometry, which must outlive it and stay where it is. The used
// flags are sized here, one for each point, and later indexed by a point's place in its table.
geometry_merge start_geometry_merge(const sps_geometry& geometry) {
    geometry_merge merge;
    merge.geometry = &geometry;
    merge.tally.receiver_used.assign(geometry.tables.receivers.points.size(), false);
    merge.tally.source_used.assign(geometry.tables.sources.points.size(), false);
    return merge;
}

// Call it once per trace, with the traces of a shot together: a change of shot number starts a new
// record, so returning to an earlier shot counts it again. It finds both stations, compares them
// with the recorder's positions, converts the recorder's values to the survey's unit and then lays
// the SPS values over them. That order matters, because each step changes what the one before it
// read.
void merge_trace_geometry(geometry_merge& merge, int shot, std::int64_t field_record, int channel,
                          trace_attributes& a) {
    const sps_tables& tables = merge.geometry->tables;
    if (shot != merge.shot) start_record(merge, shot, field_record);
    // Bytes 65-68 hold the water depth: the recorder's unless a station gives it.
    a.receiver_water_depth = a.receiver_depth;
    // Such a trace gets its units converted but is left out of the trace counts and takes no
    // station. Its record has been started and counted all the same.
    if (channel <= 0) {
        recorder_values_in_unit(a, tables.metres_per_unit);
        a.geometry = geometry_source::none;
        return;
    }
    geometry_tally& t = merge.tally;
    ++t.traces;
    const sps_point* s = record_source(merge, a);
    const sps_point* r = trace_receiver(merge, channel, a);
    if (r && a.coordinates == coordinate_kind::projected)
        compare_position(merge, a.receiver_x, a.receiver_y, *r, 'R');
    if (s) compare_position(merge, a.source_x, a.source_y, *s, 'S');
    recorder_values_in_unit(a, tables.metres_per_unit);

    if (s) {
        apply_source(*s, a);
        // The pointer came from find_station, so subtracting the start of the table gives the
        // point's index.
        t.source_used[static_cast<std::size_t>(s - tables.sources.points.data())] = true;
        merge.record_matched = true;
    }
    if (r) {
        apply_receiver(*r, a);
        t.receiver_used[static_cast<std::size_t>(r - tables.receivers.points.data())] = true;
        a.geometry = geometry_source::sps;
        ++t.traces_sps;
    } else {
        // Without a station the trace keeps the recorder's position if it has both coordinates.
        // Either way it is noted as unmatched.
        const bool own = a.receiver_x && a.receiver_y;
        a.geometry = own ? geometry_source::recorder : geometry_source::none;
        if (own) ++t.traces_recorder;
        note(t.unmatched_traces, [&] {
            std::string key =
                "field record " + std::to_string(field_record) + " channel " + std::to_string(channel);
            if (a.receiver_line && a.receiver_point)
                key += " (" + station_text('R', *a.receiver_line, *a.receiver_point, a.receiver_index) + ")";
            return key;
        });
    }
    // A single match is enough to try the offset, since the recorder may supply the other
    // position. With no match the trace keeps the offset it came with.
    if (r || s) {
        a.height_decimals = std::max(a.height_decimals, sps_height_decimals);
        work_out_offset(a);
    }
}

void report_geometry(const geometry_merge& merge, bool verbose) {
    // The last record is still open, as nothing after it has closed it. Closing it on a copy
    // leaves the merge untouched, so a second report gives the same numbers.
    geometry_merge ended = merge;
    end_record(ended);
    geometry_tally& t = ended.tally;
    const sps_tables& tables = merge.geometry->tables;
    const long long traces = t.traces, records = t.records;
    // Includes traces that had a recorder position. With 1000 traces, 900 matched and 60 with the
    // recorder's position only, this warns of 100, and the verbose summary gives 40 with neither.
    if (const long long n = traces - t.traces_sps; n > 0)
        warn("sps: %lld of %lld traces matched no receiver station (first: %s)", n, traces,
             joined(t.unmatched_traces).c_str());
    if (const long long n = records - t.records_with_source; n > 0)
        warn("sps: %lld of %lld records matched no source point (first: %s)", n, records,
             joined(t.unmatched_records).c_str());
    if (t.records_several_sources > 0)
        warn("sps: %lld records whose X records name several sources took the first (first: %s)",
             static_cast<long long>(t.records_several_sources), joined(t.several_sources).c_str());
    std::vector<std::string> first_receivers, first_sources;
    // Called even when nothing will be warned about, because the summary subtracts these counts
    // from the table sizes to get the stations used.
    const long long receivers_unused = unused(t.receiver_used, tables.receivers, 'R', first_receivers);
    const long long sources_unused = unused(t.source_used, tables.sources, 'S', first_sources);
    if (receivers_unused > 0)
        warn("sps: %lld of %zu receiver stations never used (first: %s)", receivers_unused,
             tables.receivers.points.size(), joined(first_receivers).c_str());
    if (sources_unused > 0)
        warn("sps: %lld of %zu source points never used (first: %s)", sources_unused,
             tables.sources.points.size(), joined(first_sources).c_str());
    if (t.far_positions > 0)
        warn(
            "sps: %lld recorder positions more than %g m from their SPS station; the farthest, %s, by %.1f m",
            static_cast<long long>(t.far_positions), merge.geometry->tolerance_m, t.farthest.c_str(),
            t.farthest_m);
    if (verbose)
        warn(
            "sps: %lld traces: %lld with an SPS receiver, %lld with the recorder's position only, %lld with "
            "neither; %lld of %lld records with an SPS source; %lld of %zu receiver stations and %lld of %zu "
            "source points used",
            traces, static_cast<long long>(t.traces_sps), static_cast<long long>(t.traces_recorder),
            traces - t.traces_sps - t.traces_recorder, static_cast<long long>(t.records_with_source), records,
            static_cast<long long>(tables.receivers.points.size()) - receivers_unused,
            tables.receivers.points.size(),
            static_cast<long long>(tables.sources.points.size()) - sources_unused,
            tables.sources.points.size());
}
