// What the fuzz targets share: varnock run in-process from a clean state, where a run that ends through
// err or syserr unwinds back to the harness instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/input_format.hpp"

// Once per process: standard output goes to /dev/null (converted traces are written there) and err and
// syserr unwind. Standard error is kept: run the fuzzers with -close_fd_mask=2 to silence the program's
// messages and keep libFuzzer's.
void setup_harness();

// What the installed exit function throws.
struct run_ended {
    int status;
};

// Runs code that may end the run through err or syserr; the exit status it ended with, or 0.
template <class Code>
int until_run_ends(Code code) {
    try {
        code();
        return 0;
    } catch (const run_ended& ended) {
        return ended.status;
    }
}

// varnock with these words after its name, each run from the fresh state it builds (the parameter store
// released afterwards). The status it returns or ends with.
int run_varnock(const std::vector<std::string>& words);

// The parameter words of a run that a choice selects.
std::vector<std::string> choice_words(const fuzz_input::run_choice& choice, bool block_mode);

// A file in memory, open as descriptor fd and reachable as path; one per target, refilled per input.
struct memory_file {
    int fd = -1;
    std::string path;
};
memory_file make_memory_file(const char* name);
void fill(const memory_file& file, const std::uint8_t* data, std::size_t size);
