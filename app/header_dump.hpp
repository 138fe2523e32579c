// The header dump (headers=FILE): one JSON object a line, for every shot of the window its general header
// values and the record's attributes, for every trace written its trace record fields, all its attributes
// and each of its trace header extensions as hexadecimal text. Unset attributes are null.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/conversion.hpp"
#include "app/run_files.hpp"
#include "app/trace_record.hpp"
#include "app/trace_statistics.hpp"
#include "segd/trace_attributes.hpp"

struct header_dump {
    std::FILE* file = nullptr;
    const char* path = nullptr;
    std::string line;  // formed again for every object

    header_dump() = default;
    header_dump(const header_dump&) = delete;
    header_dump& operator=(const header_dump&) = delete;
    ~header_dump();  // closes what a run ended early (by an unwinding exit function) left open
};

// Opens (creates or truncates) the file, which must be none of `others`; the run ends when it cannot.
void open_header_dump(header_dump& dump, const char* path, const std::vector<run_file>& others);
void dump_shot(header_dump& dump, const shot_record& shot);
// The trace numbered `sequence` (from 1) in the output: a trace the input cut short is said to be "cut";
// with qc=1 its samples' statistics too.
void dump_trace(header_dump& dump, const shot_record& shot, std::uint32_t sequence,
                const trace_record& fields, const trace_attributes& attributes,
                std::span<const segd_trace_header_extension> extensions, bool cut,
                const trace_statistics* statistics = nullptr);
// Closes the file; a write that failed on the way, or now, ends the run with exit status 1.
void close_header_dump(header_dump& dump);
