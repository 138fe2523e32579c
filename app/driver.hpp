// The whole program, callable in-process by main, the tests and the fuzz harness.
#pragma once

// Parameters from argv, conversion of the input, exit status.
int varnock_main(int argc, char** argv);

// Clears what outlives a run in the process, the trace record with the last shot's fields, so that a
// second run in one process starts as the first did. A program that runs once needs none: the record
// starts out zero.
void reset_conversion_state();
