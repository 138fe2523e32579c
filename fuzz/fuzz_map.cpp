// Map files: the input is the text of a map file, read as map=FILE reads it; a map that is taken places the
// attributes of traces with values from none to far beyond every field's range, in both byte orders, into a
// trace header of exactly 240 bytes (a byte written outside it is a sanitizer report).
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/attribute_map.hpp"
#include "fuzz/harness.hpp"

namespace {

// Traces with nothing set, with ordinary values, and with values no field holds; projected and geographic.
std::vector<trace_attributes> traces() {
    std::vector<trace_attributes> all(1);
    for (const double v : {1234.5, -1e300, std::numeric_limits<double>::max()}) {
        for (const coordinate_kind kind : {coordinate_kind::projected, coordinate_kind::geographic}) {
            trace_attributes a;
            a.time_from = time_source::clock;
            a.start_time_us = static_cast<std::int64_t>(v > 0 ? 1e15 : -1e15);
            a.coordinates = kind;
            a.position_decimals = a.height_decimals = 4;
            a.receiver_line = a.receiver_point = a.source_line = a.source_point = v;
            a.receiver_x = a.receiver_y = a.receiver_elevation = a.receiver_depth = v;
            a.source_x = a.source_y = a.source_elevation = v;
            a.unit_serial = std::numeric_limits<std::uint32_t>::max();
            a.gain_db = a.unit_channel = a.sensor_type = std::numeric_limits<int>::min();
            a.alias_filter_hz = a.low_cut_hz = a.notch_hz = v;
            all.push_back(a);
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memory_file map_file = make_memory_file("map");
    static const std::vector<trace_attributes> examples = traces();
    fill(map_file, data, size);
    until_run_ends([] {
        attribute_map map = read_attribute_map(map_file.path.c_str());
        for (const trace_attributes& a : examples) {
            for (const std::endian order : {std::endian::little, std::endian::big}) {
                std::vector<std::uint8_t> header(240);
                place_attributes(map, a, header.data(), order);
            }
        }
    });
    return 0;
}
