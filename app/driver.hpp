// The whole program, callable in-process by main, the tests and the fuzz harness.
#pragma once

// Parameters from argv, conversion of the input, exit status. Every run builds its state afresh, so that
// a second run in one process starts as the first did.
int varnock_main(int argc, char** argv);
