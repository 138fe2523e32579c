// SEG-Y revision 2.0 output in one pass, with no seeking back: the file headers (app/segy_file_headers.hpp)
// go out before the first trace, once the traces of its record, held back until then, have shown what they
// describe; then every trace is its trace header (app/segy_trace_headers.hpp) with the trace's attributes
// placed by a map (and trace header extension 1 after it when asked for), followed by its samples. The
// samples are big-endian already when they reach this module, decoded so into the output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/attribute_map.hpp"
#include "app/segy_file_headers.hpp"
#include "app/segy_trace_headers.hpp"
#include "app/trace_record.hpp"
#include "segd/trace_attributes.hpp"

// The SEG-Y file being written on standard output.
struct segy_file {
    segy_run_description run;
    attribute_map map = default_attribute_map();
    bool extension_1 = false;  // every trace header followed by trace header extension 1
    bool headers_written = false;
    std::uint32_t traces_written = 0;
    std::int16_t sample_interval = 0;  // of the binary header, microseconds
    int shot_warned = 0;               // the last shot reported for a sample interval of its own
    int ensemble_shot = 0;             // the shot of the last ensemble number given
    std::int64_t ensemble_number = 0;
    // The traces of the first record, held back until its end so that the file headers can describe it.
    segy_first_record first;
    std::unique_ptr<unsigned char[]> held;
    std::size_t held_bytes = 0;
    unsigned char* room = nullptr;  // of the next trace
};

// Swaps native samples into big-endian ones in place (nothing to do on a big-endian host): for samples
// that the run changes after decoding, as gain does.
void samples_to_big_endian(float* samples, int count);

// Room for the next trace: its headers, then its samples at the returned room + segy_headers_of_trace.
unsigned char* reserve_segy_trace(segy_file& file);
std::size_t segy_headers_of_trace(const segy_file& file);

// Writes the next trace of the file, whose samples, big-endian already, were decoded at the room
// reserve_segy_trace gave: its trace header made from `header` and placed attributes, and with
// extension_1 the extension. The traces of the file's first record are held back, and go out after the
// file headers once a trace of another shot comes, the file ends, or they reach hold_limit bytes. A trace
// of shot_number whose sample interval is not the binary header's gets one warning for its shot.
void commit_segy_trace(segy_file& file, const segy_shot_description& shot, int shot_number,
                       const trace_record& header, const trace_attributes& attributes,
                       const trace_statistics* statistics);
// Enough for the whole record of a node's recording; a larger first record is described by its first
// traces. The one copy of the traces held costs a run no more than a few milliseconds.
inline constexpr std::size_t segy_hold_limit = std::size_t{4} << 20;

// Ends the file: a run that wrote no trace leaves the two file headers alone.
void finish_segy_file(segy_file& file);
