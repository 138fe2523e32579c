// Where the trace attributes go in the 240-byte trace header: the default map, a user's map file that
// overrides or adds to it (map=FILE), and the placing of a trace's attributes by a map.
//
// A map file has one field a line, `ATTRIBUTE FIRST_BYTE TYPE [SCALE]`: an attribute name (see
// attribute_fields.hpp), the field's first byte (1-240), one of i16 i32 u16 u32 f32 f64, and a factor the
// value is multiplied by first (default 1). Blank lines and text after '#' are ignored.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "app/attribute_fields.hpp"

enum class field_type { i16, i32, u16, u32, f32, f64 };

// How a field takes its value: as it is, or multiplied by the power of ten that a per-trace SEG-Y scalar
// states (the attributes coordinate_scalar, height_scalar, source_point_scalar).
enum class scaled_by { none, coordinate_scalar, height_scalar, source_point_scalar };

struct mapped_field {
    attribute_id attribute;
    int first_byte;
    field_type type;
    double factor = 1;
    scaled_by scalar = scaled_by::none;  // the default map's scaled positions, heights and source point
    // Over a field of the trace record (29-30, 157-166): an unset value leaves the record's own, and a
    // start time is placed only when a clock gave it.
    bool over_record_field = false;
};

struct attribute_map {
    std::vector<mapped_field> fields;  // in byte order, none overlapping another
    std::string name = "DEFAULT";      // as the SEG-Y textual header names the map
    bool is_default = true;            // the fields of default_attribute_map, placed by a faster path
    bool geometry = false;             // built on the default map of a run that merges SPS geometry
    std::vector<std::int64_t> unfit;   // by field: the traces whose value did not fit it
};

int field_width(field_type type);

// With `geometry`, the fields of a geometry merge too: offset, depths, datums, water depths, uphole time,
// statics and the midpoint.
attribute_map default_attribute_map(bool geometry = false);

// The default map with the fields of the file at `path`: a field for an attribute that the default map
// places moves it there, and a field over bytes of the default map takes them. The run ends with the file
// and line named when the file cannot be read or a line names an unknown attribute or type, a field
// outside bytes 1-240, fields that overlap, or a field over one that the trace records or SEG-Y trace
// headers already fill; and when the file is no regular file, is larger than 1 MiB or has a line longer
// than 4096 bytes. With `geometry`, on the default map of a geometry merge.
attribute_map read_attribute_map(const char* path, bool geometry = false);

// Writes the trace's attributes into `header` (240 bytes, zero but for the trace record's fields) by the
// map, every number in byte order `order`; a field whose value is not set is left 0, and one whose value is
// not representable in its type is written as 0 and counted. The samples' statistics (qc=1) are unset
// without `statistics`.
void place_attributes(attribute_map& map, const trace_attributes& a, std::uint8_t* header, std::endian order,
                      const trace_statistics* statistics = nullptr);
// One warning for every field that could not hold the values of some traces, with their count.
void report_unfit_values(const attribute_map& map);
