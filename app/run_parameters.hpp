// The parameters of a run, read once from the command line and the parameter file.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "app/tape_input.hpp"

struct run_parameters {
    char* tape = nullptr;
    int ptmin = 1;
    int ptmax = INT_MAX;
    int verbose = 0;
    int vblock = 50;
    input_mode mode = input_mode::block;
    int gain = 0;
    int aux = 0;
    int errmax = 0;
    int pivot_year = 30;
    int ns = 0;
    int segy = 0;             // non-zero: standard output carries one SEG-Y file instead of trace records
    int split = 0;            // non-zero: every trace as consecutive records of at most this many samples
    int segy_ext = 0;         // non-zero: every SEG-Y trace header is followed by trace header extension 1
    int attributes = 0;       // non-zero: trace records carry the mapped attributes too
    char* map = nullptr;      // the attribute map file; the default map without one
    char* headers = nullptr;  // the header dump file; none without one
    int qc = 0;               // non-zero: every trace's samples' statistics go wherever its attributes go
    std::vector<std::string> sps;  // SPS files whose geometry is merged into every trace; none without
    double sps_tolerance = 10;     // metres between a recorder position and its SPS station that are reported
};

inline tape_settings tape_settings_of(const run_parameters& par) {
    return {par.tape, par.mode, par.errmax, par.verbose != 0};
}
