// SPS cards written from values, revision 2.1 or 1.0, for the tests, the fuzz seeds and the benchmarks:
// every field in its columns as the format's edit descriptors write it, a blank where a value is not given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sps_writer {

enum class revision { rev_1_0, rev_2_1 };

struct point {
    char kind = 'R';  // R or S
    double line = 0, point = 0;
    std::optional<int> index = 1;  // blank without one
    std::string code = "G1";
    std::optional<int> static_ms = std::nullopt;
    std::optional<double> depth = std::nullopt, datum = std::nullopt;
    std::optional<int> uphole_ms = std::nullopt;
    std::optional<double> water_depth = std::nullopt, easting = std::nullopt, northing = std::nullopt,
                          elevation = std::nullopt;
    int day = 123;
    int time = 101530;  // hhmmss
};

struct relation {
    std::int64_t field_record = 1;
    double source_line = 0, source_point = 0;
    int source_index = 1;
    int from_channel = 1, to_channel = 1, channel_increment = 1;
    double receiver_line = 0, from_receiver = 0, to_receiver = 0;
    int receiver_index = 1;
};

// The H00 card that names the revision.
std::string version_card(revision r);
// The card of a point or a relation, 80 columns. A value too wide for its field is an error (throws).
std::string point_card(const point& p, revision r);
std::string relation_card(const relation& x, revision r);

// A whole file: the H00 card (unless `version` is false), `headers` as given, then the cards, each ended
// by CR LF.
std::string sps_file(revision r, const std::vector<point>& points, const std::vector<relation>& relations,
                     const std::vector<std::string>& headers = {}, bool version = true);

}  // namespace sps_writer
