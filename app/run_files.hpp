// The files of a run, told apart by device and inode rather than by name: standard output and the header
// dump must be neither the input nor a file the run reads, which a write would destroy.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/run_parameters.hpp"
#include "app/tape_input.hpp"

// A file the run holds or names, as fstat or stat found it, and how messages name it ("tape=x.segd").
struct run_file {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// The files that an output of the run must not be: its input (when it is a file or standard input),
// standard output, the map and the parameter file, those that exist.
std::vector<run_file> files_of_run(const run_parameters& par, const tape_input& tape);

// Ends the run, before anything is read, when standard output is a regular file that is also the input
// (`varnock tape=x.segd use_stdio=1 >> x.segd` would append to what it reads).
void refuse_output_on_input(const tape_input& tape);

// Opens `path` for writing without truncating it, and truncates it only once it is none of `others`; ends
// the run naming both files when it is one of them (the null device takes any number of writers). `what`
// names the file in messages ("headers=h.json").
int open_output_file(const char* path, const std::string& what, const std::vector<run_file>& others);
