// docpkge: the self-documentation, paged on standard error when the program is called so as to ask for it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "par/par.hpp"

namespace {

void write_text(FILE* out) {
    for (const char* const* line = sdoc; *line; ++line) std::fprintf(out, "%s\n", *line);
}

// Writes the text into the pager and waits for it with SIGPIPE held back: a pager that ends without
// reading everything must not kill the process, whose run ends with status 1 whatever the pager does.
void feed_pager(FILE* pager) {
    sigset_t broken_pipe;
    sigset_t previous;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &broken_pipe, &previous);
    write_text(pager);
    pclose(pager);
    const timespec no_wait{};
    sigtimedwait(&broken_pipe, nullptr, &no_wait);  // drops the signal a failed write left pending
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void requestdoc(int flag) {
    bool asked = false;
    switch (flag) {
        case 0:
            asked = xargc == 1 && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
            break;
        case 1:
            asked = xargc == 1 && isatty(STDIN_FILENO);
            break;
        default:
            asked = xargc <= flag;
            break;
    }
    if (asked) pagedoc();
}

void pagedoc() {
    const char* pager = std::getenv("PAGER");
    // The pager writes to standard error: standard output is for the program's data.
    const std::string command = std::string(pager ? pager : "more") + " 1>&2";
    std::fflush(stdout);
    if (FILE* pipe = popen(command.c_str(), "w")) {
        feed_pager(pipe);
    } else {
        write_text(stderr);  // no shell or no pipe: the text still reaches the user
    }
    exit_failure();
}
