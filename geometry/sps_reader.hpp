// SPS geometry files (revisions 2.1 and 1.0) read into their records: receiver (R) and source (S) points
// and relation (X) runs, with each file's revision and grid unit. Every card is checked by its columns; a
// malformed one ends the run with the file, line and columns named.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/memory_blocks.hpp"

enum class sps_revision { rev_1_0, rev_2_1 };
const char* sps_revision_name(sps_revision revision);  // "1.0", "2.1"

// Where a record was read: the file (an index into sps_records::files) and its line, from 1.
struct sps_origin {
    int file = 0;
    int line = 0;
};

// The value of an optional field of a point card, or none where the field is blank: as an optional, in
// the room of the value alone (a set of points is the bulk of a run's memory). No field's text reads as the
// value that stands for none: a NaN, or the least int.
template <typename T>
class sps_value {
  public:
    sps_value() = default;
    sps_value(std::optional<T> v) : value_(v ? *v : none) {}
    explicit operator bool() const { return !is_none(value_); }
    T operator*() const { return value_; }
    operator std::optional<T>() const { return *this ? std::optional<T>(value_) : std::nullopt; }
    bool operator==(const sps_value& other) const {
        return std::optional<T>(*this) == std::optional<T>(other);
    }
    bool operator==(const T& v) const { return *this && value_ == v; }

  private:
    static constexpr T none =
        std::is_floating_point_v<T> ? std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::lowest();
    static bool is_none(T v) {
        if constexpr (std::is_floating_point_v<T>) {
            return v != v;
        } else {
            return v == none;
        }
    }
    T value_ = none;
};

// A receiver or source point. Lengths are in the file's grid unit, times in milliseconds; a blank field
// is unset (point index: 1).
struct sps_point {
    double line = 0, point = 0;
    sps_value<double> depth, datum, water_depth;
    sps_value<double> easting, northing, elevation;
    sps_value<int> static_ms, uphole_ms;
    int index = 1;
    std::array<char, 3> code{};  // two characters and a terminating zero
    sps_origin origin;
};

// A run of channels of one field record onto points of one receiver line, and its source.
struct sps_relation {
    std::int64_t field_record = 0;
    double source_line = 0, source_point = 0;
    int source_index = 1;
    int from_channel = 0, to_channel = 0, channel_increment = 1;
    double receiver_line = 0, from_receiver = 0, to_receiver = 0;
    int receiver_index = 1;
    sps_origin origin;
};

struct sps_file_info {
    std::string path;
    sps_revision revision = sps_revision::rev_2_1;
    bool revision_guessed = false;          // no H00 named it: the columns of its cards decided
    std::optional<double> metres_per_unit;  // H20 / H201; unset without them
    std::int64_t names_not_numbers = 0;     // 1.0 cards whose line or point name is text: not matched
};

// Filled by the threads that read the cards, each its share of the slots.
using sps_point_list = std::vector<sps_point, unwritten_allocator<sps_point, block_pages::small>>;
using sps_relation_list = std::vector<sps_relation, unwritten_allocator<sps_relation, block_pages::small>>;

struct sps_records {
    std::vector<sps_file_info> files;
    sps_point_list receivers, sources;
    sps_relation_list relations;
};

// The records of one file's text, added to `records` under the name `path`. A card that is not a valid
// SPS card ends the run (err) with the file, line and columns named.
void read_sps_text(std::string_view text, const std::string& path, sps_records& records);

// Every file of `paths` read whole; a file that cannot be read ends the run.
sps_records read_sps_files(std::span<const std::string> paths);
