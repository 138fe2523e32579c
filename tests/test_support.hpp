// Running varnock as its users do: the built program with its input on a pipe or an emulated tape drive,
// its trace records and messages captured; or in-process on a scripted tape with read errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/segd_writer.hpp"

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

// A tape read as a script: a block, a file mark (an empty block), or a failed read.
struct scripted_read {
    bytes block;
    bool fails = false;
};
using tape_script = std::vector<scripted_read>;
tape_script script_of(const segd_writer::tape& blocks);

// varnock in a child process of the test, its block reads served from the script (failed reads included,
// which a socket cannot deliver); reads after the end of the script return 0.
run_result run_varnock_scripted(const std::vector<std::string>& words, const tape_script& reads);

// A file of the test's scratch directory holding `content`; removed at the end of the test program.
std::string scratch_file(const std::string& name, const bytes& content);

// The lines of standard error that a message printed through warn or err shows: "\nvarnock: text\n".
std::string message(const std::string& text);

// Compares two streams of trace records record by record, naming the first record and byte that differ.
testing::AssertionResult same_records(const bytes& actual, const bytes& expected);
