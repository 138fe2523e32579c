// The shot loop: for every shot its tape block, its header record and its traces.
#include "app/shot_loop.hpp"

#include <climits>

#include "app/shot_header.hpp"
#include "app/traces.hpp"
#include "par/par.hpp"

shots_converted convert_shots(const run_parameters& par, tape_input& tape, record_output& out) {
    header_history history;
    shot_record shot;
    shots_converted done;
    // Lets a failed read inside a record's chained blocks name the trace reached; it points into a
    // local, so it is cleared before returning.
    tape.traces_written = &done.counters.trace_counter;
    for (int number = 1; number <= par.ptmax; ++number) {
        // If the input ends in the next two calls, the count stays at the shot before.
        done.last_shot = number - 1;
        if (!next_shot_block(tape, number)) break;
        if (!read_shot_header(par, tape, number, history, shot)) break;
        output_shot(out, shot, par.ptmin);
        if (!read_shot_traces(par, tape, shot, done.counters, out)) expect_end_of_shot(tape, number);
        done.last_shot = number;
        // With ptmax at INT_MAX the loop's increment would overflow.
        if (number == INT_MAX) break;
    }
    tape.traces_written = nullptr;
    return done;
}

void fail_if_traces_lost(const run_counters& counters) {
    if (counters.traces_lost > 0) {
        err("%lld traces not converted: the messages above tell which",
            static_cast<long long>(counters.traces_lost));
    }
}
