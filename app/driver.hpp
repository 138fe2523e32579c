// The whole program, callable in-process by main, the tests and the fuzz harness.
#pragma once

// Parameters from argv, conversion of the input, exit status. Every run starts from a clean conversion
// state (reset_conversion_state).
int varnock_main(int argc, char** argv);

// Clears what outlives a run in the process: the trace record, which holds the last shot's fields.
void reset_conversion_state();
