// SPS geometry merged into trace attributes: each trace's receiver and its record's source found in the
// tables, their positions, elevations, datums, water depths and statics put in place of the recorder's, the
// offset and midpoint worked out; and what matched nothing counted for the report at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/sps_tables.hpp"
#include "segd/trace_attributes.hpp"

// The geometry of a run: its tables and the distance beyond which a recorder position that differs from
// its SPS station is reported.
struct sps_geometry {
    sps_tables tables;
    double tolerance_m = 10;
};

// The SPS files of `paths` read into the geometry of a run.
sps_geometry read_sps_geometry(const std::vector<std::string>& paths, double tolerance_m);

// What the merge has seen so far in a run.
struct geometry_tally {
    std::int64_t traces = 0, traces_sps = 0, traces_recorder = 0;  // seismic traces, by their receiver
    std::int64_t records = 0, records_with_source = 0;
    std::int64_t records_several_sources = 0;
    std::int64_t far_positions = 0;  // recorder positions beyond the tolerance from their SPS stations
    double farthest_m = 0;
    std::string farthest;  // the station of the farthest
    std::vector<std::string> unmatched_traces, unmatched_records, several_sources;  // the first few
    std::vector<bool> receiver_used, source_used;
};

// The last station looked up and what was found: a node record's traces are all at one station, a
// record's source is every trace's.
struct station_lookup {
    bool made = false;
    double line = 0, point = 0;
    std::optional<int> index;
    const sps_point* found = nullptr;
};

// The last distance worked out between a recorder position and an SPS point: a node's traces repeat it.
struct position_distance {
    const sps_point* point = nullptr;
    double x = 0, y = 0, metres = 0;
};

// The merge of a run: the geometry it reads, the record it is in, what it has seen.
struct geometry_merge {
    const sps_geometry* geometry = nullptr;
    geometry_tally tally;
    int shot = 0;  // the shot of the record being merged, 0 before the first
    std::int64_t field_record = 0;
    const sps_record_runs* runs = nullptr;  // of that record, null without relation records
    bool record_matched = false;            // a trace of the record found its source
    station_lookup last_receiver, last_source;
    position_distance last_distance;
};

geometry_merge start_geometry_merge(const sps_geometry& geometry);

// The geometry of a trace of shot `shot` (field record `field_record`) merged into `a`: `channel` is its
// SEG-D trace number, 0 for a trace that is not seismic (which keeps the recorder's values).
void merge_trace_geometry(geometry_merge& merge, int shot, std::int64_t field_record, int channel,
                          trace_attributes& a);

// The warnings of what matched nothing, and with verbose the counts.
void report_geometry(const geometry_merge& merge, bool verbose);
