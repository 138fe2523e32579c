// The recorders whose records are read in a way of their own, one profile a row: the maker's test of a
// record's header, the names of its layout, how its samples and descale multipliers are read, and the
// layout of its extended headers and trace header extensions that the trace attributes decode. Which
// recorder wrote a record is decided here, once per record, from its general header blocks 1 and 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "segd/segd.hpp"

// The layouts whose blocks beyond the standard ones are decoded.
enum class recorder_layout {
    standard,        // general header block 3 and trace header extension 1 only
    fairfield_rg16,  // manufacturer 20, general header block 2 bytes 11-12 = 1.6: 10 extensions per trace
    smartsolo,       // manufacturer 61, revision 2: 7 extensions per trace
    sercel_428,      // manufacturer 13, revision 1, 1024-byte extended header: 7 extensions per trace
};

// What the first two general header blocks of a Revision 0-2 record tell of its recorder. The counts are
// block 1's as recorded; extended_bytes is the extended header's size by its count (block 2's where block 1
// escapes it), up to the 1024 bytes that any layout defines.
struct recorder_evidence {
    std::uint8_t manufacturer_code = 0;          // block 1 byte 17, as recorded (BCD)
    int revision_major = 0, revision_minor = 0;  // block 2 bytes 11-12; 0 without block 2
    segd_block_counts counts;
    std::size_t extended_bytes = 0;
};
recorder_evidence evidence_of(const segd_general_header_1& gh1, const segd_general_header_2* gh2);

struct record_header_blocks;
struct record_attributes;
struct trace_header_blocks;
struct trace_attributes;

struct recorder_profile {
    const char* layout_name;  // as the header dump names the layout
    const char* maker;        // as the SEG-Y textual header names it
    std::uint8_t manufacturer_code;
    bool (*test)(const recorder_evidence&);
    bool twos_complement;        // samples of 8015, 8022 and 8024 read in two's complement
    bool sn358_extension;        // general header blocks 2 and 3 are the SN358 extension
    descale_byte_order descale;  // which descriptor bytes hold the descale multiplier's parts
    recorder_layout layout;      // of its extended headers and trace header extensions
    std::size_t extensions;      // per trace of its layout; a trace with another count is standard
    // The layout's decoders (segd/trace_attributes.hpp): of the record's headers, and of each trace with
    // `extensions` extensions; none for the standard layout.
    void (*decode_record)(const record_header_blocks&, record_attributes&);
    void (*decode_trace)(const record_attributes&, const trace_header_blocks&, trace_attributes&);
};

// The profile of the first row whose maker's test the record passes, else the standard one.
const recorder_profile& identify_recorder(const recorder_evidence& evidence);
// The profile of every record that no maker's test claims, and of every Revision 3 record.
const recorder_profile& standard_recorder();
// The profile that names a layout.
const recorder_profile& profile_of(recorder_layout layout);
inline const char* layout_name(recorder_layout layout) {
    return profile_of(layout).layout_name;
}
