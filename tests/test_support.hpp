// Running varnock as its users do: the built program with its input on a pipe or an emulated tape drive,
// its trace records and messages captured; or in-process on a scripted tape with read errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/stream.hpp"
#include "segdgen/segd_writer.hpp"

using segd_writer::bytes;

struct run_result {
    int status = -1;  // exit status, or 128 + the signal that ended the program
    bytes out;        // standard output: the trace records
    std::string err;  // standard error
};

// The built program with the given words; standard input is a pipe that holds `input`.
run_result run_varnock(const std::vector<std::string>& words, const bytes& input = {});

// The built program with standard input on a SOCK_SEQPACKET socket, which keeps one write per read, as a
// tape drive does; a zero-length message reads as 0 bytes, like a file mark. Standard output as in
// run_varnock_on.
run_result run_varnock_on_tape(const std::vector<std::string>& words, const segd_writer::tape& blocks,
                               std::optional<int> output_fd = std::nullopt, bool errors_to_output = false);

// The built program with `input_fd` as its standard input, and standard output on `output_fd` (closed
// when it is -1) or, without one, collected; with errors_to_output, standard error goes where standard
// output does (as `> file 2>&1`), and nothing is collected from it.
run_result run_varnock_on(const std::vector<std::string>& words, int input_fd,
                          std::optional<int> output_fd = std::nullopt, bool errors_to_output = false);

// The built program reading a pipe that stays open after `first`: what it wrote on standard error by the
// time `awaited` appeared there (or 10 s passed), then the whole run after it was sent `rest` and the end
// of the input, or, with a signal, that signal instead.
struct paused_run {
    std::string messages_while_waiting;
    run_result run;
};
paused_run run_varnock_paused(const std::vector<std::string>& words, const bytes& first,
                              const std::string& awaited, const bytes& rest, int signal_number = 0);

// The two input modes, for a test that runs one shot both ways.
enum class input_kind { stream, tape };
// The built program with `words` after tape=- on the shot: on a pipe in stream mode (use_stdio=1), or on the
// emulated tape drive in block mode.
run_result run_on(input_kind kind, std::vector<std::string> words, const segd_writer::shot& s);

// The tape file of the blocks, where the reads numbered in `failing` (from 0) fail instead.
bytes tape_file_failing(const segd_writer::tape& blocks, const std::vector<std::size_t>& failing);

// varnock in a child process of the test, its block reads served from a tape file (failed reads included,
// which a socket cannot deliver); reads after its end return 0.
run_result run_varnock_scripted(const std::vector<std::string>& words, const bytes& tape_file);

// Whether the programs of the build run under an emulator (qemu-user for a cross build).
bool under_emulator();

// A file of the test's scratch directory holding `content`; removed at the end of the test program.
std::string scratch_file(const std::string& name, const bytes& content);

// The lines of standard error that a message printed through warn or err shows: "\nvarnock: text\n".
std::string message(const std::string& text);

// ---- Header blocks and streams in memory, for the unit tests ----

struct stream_closer {
    void operator()(byte_stream* stream) const { sfclose(stream); }
};
using stream_ptr = std::unique_ptr<byte_stream, stream_closer>;

// A memory stream over the first size bytes of data (all of them by default).
stream_ptr memory_stream(const bytes& data, std::size_t size = SIZE_MAX);

// `size` bytes, zero but for the given {SEG-D byte number (from 1), value} pairs.
bytes block(std::size_t size, std::initializer_list<std::pair<int, std::uint8_t>> values);

// The record a SEG-D block reader makes of data, which must hold all of it.
template <typename Record>
Record read_record(int (*read)(Record&, byte_stream*), const bytes& data) {
    const stream_ptr in = memory_stream(data);
    Record record;
    EXPECT_EQ(read(record, in.get()), 0);
    return record;
}

// A shot whose channel sets give no duration and whose traces carry no count: only the record length R
// of general header block 1 does.
segd_writer::shot counted_by_record_length(unsigned samples, unsigned record_length);

// The folder of the recorders' sample files: the environment's VARNOCK_SAMPLES_DIR, else the build's
// setting of that name (by default ../shared/samples beside the source tree).
std::string samples_dir();
// Why the tests that read those files skip, when the folder is not there; empty when it is.
std::string samples_missing();

// The bytes of a file; throws std::runtime_error when it cannot be read.
bytes read_file(const std::string& path);

// The text of tests/golden/NAME, byte for byte.
std::string golden(const std::string& name);

// Compares two streams of trace records record by record, naming the first record and byte that differ.
testing::AssertionResult same_records(const bytes& actual, const bytes& expected);

// The SEG-Y output of a run read back by segyio (tests/segy_readback.py, with Debian's python3) against
// the trace records of the same run without segy: it must hold them all as SEG-Y traces, and its textual
// header every one of `texts`.
testing::AssertionResult reads_back_as(const bytes& segy, const bytes& records,
                                       const std::vector<std::string>& texts = {});
