// What a run says when its input ends where a record needs more of it: inside the record's header, after
// some of the traces its header announces, inside a trace, inside the general trailer. Every revision and
// both input modes say it so.
#pragma once

#include <cstdint>

// Ends the run: record `record` (from 1) had `read` of the `required` bytes of its header.
[[noreturn]] void header_cut(int record, std::int64_t read, std::int64_t required);

// The record ends after `read` of its `announced` traces; the run ends with status 1 when it is done.
void traces_cut(int record, std::int64_t read, std::int64_t announced);

// The record's general trailer is cut short: told, the traces before it being whole.
void trailer_cut(int record);

// The trace's samples ran past the end of the input: the missing bytes were read as 0xFF.
void trace_cut(std::int32_t trace_number);
