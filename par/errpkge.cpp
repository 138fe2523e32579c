// errpkge: the diagnostics. Every message goes to standard error on a line of its own, after the
// program's name, once standard output has been flushed where the order of the two can be seen. A message
// (with its note on a failed flush) is formed in memory and handed to the kernel in one write, so that no
// line is ever split between writes; or, when held, appended whole to the buffer of held messages.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "par/par.hpp"

namespace {

exit_function installed_exit = nullptr;

bool flush_stdio() {
    return std::fflush(stdout) == 0;
}

output_flush_function installed_flush = flush_stdio;
lost_output_function installed_lost_output = nullptr;
// With an installed flush, warn flushes only where the order of the two streams can be seen.
bool warn_flushes = true;

const char* program_name() {
    return xargc > 0 && xargv && xargv[0] ? xargv[0] : "varnock";
}

// Hands all of text to standard error; a failure there has nowhere to be reported.
void write_all(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(STDERR_FILENO, text, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        size -= put;
    }
}

// Messages held for standard error: whole messages only, so that a signal handler can write them out.
struct held_messages {
    static constexpr std::size_t capacity = 64 * 1024;
    static constexpr long longest_wait_ns = 100'000'000;  // a held line is out within about 0.1 s
    char text[capacity];
    std::atomic<std::size_t> size{0};
    bool enabled = false;
    timespec oldest{};  // when the oldest message held was made
};
held_messages held;
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the signal handler reads the size");

timespec coarse_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now;
}

long nanoseconds_between(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1'000'000'000L + (to.tv_nsec - from.tv_nsec);
}

// The held messages go out before the signal ends the process as it would have without this handler.
void write_held_and_end(int signal_number) {
    write_all(held.text, held.size.load());
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void deliver(const char* text, std::size_t size) {
    if (!held.enabled) return write_all(text, size);
    const timespec now = coarse_now();
    if (held.size.load() + size > held_messages::capacity) flush_messages();
    if (size > held_messages::capacity) return write_all(text, size);
    const std::size_t at = held.size.load();
    if (at == 0) held.oldest = now;
    std::memcpy(held.text + at, text, size);
    held.size.store(at + size);
    if (nanoseconds_between(held.oldest, now) >= held_messages::longest_wait_ns) flush_messages();
}

// Appends the caller's format with its arguments, however long the text.
__attribute__((format(printf, 2, 0))) void append_formatted(std::string& text, const char* format,
                                                            va_list arguments) {
    // A text repeated for millions of traces is formatted once by the caller and copied here.
    if (std::strcmp(format, "%s") == 0) {
        const char* value = va_arg(arguments, const char*);
        text.append(value ? value : "(null)");  // as the C library prints it
        return;
    }
    va_list again;
    va_copy(again, arguments);
    char first_try[256];
    const int length = std::vsnprintf(first_try, sizeof first_try, format, arguments);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof first_try) {
        text.append(first_try, length);
    } else if (length > 0) {
        const std::size_t start = text.size();
        text.resize(start + length + 1);
        std::vsnprintf(text.data() + start, length + 1, format, again);
        text.resize(start + length);
    }
    va_end(again);
}

// Writes one diagnostic: the note on a failed flush, "\n<program>: ", the message and its line end.
// Returns whether the flush failed, in which case the caller reports the lost output.
__attribute__((format(printf, 3, 0))) bool write_message(const char* caller, bool flush, const char* format,
                                                         va_list arguments, const char* line_end) {
    // Reused from message to message: a run may print millions of them.
    static std::string text;
    const bool lost = flush && !installed_flush();
    text.clear();
    if (lost) text.append("\n").append(caller).append(": fflush failed on stdout");
    text.append("\n").append(program_name()).append(": ");
    append_formatted(text, format, arguments);
    text.append(line_end);
    deliver(text.data(), text.size());
    return lost;
}

[[noreturn]] void end_run(bool output_lost) {
    if (output_lost && installed_lost_output) installed_lost_output();
    exit_failure();
}

// Whether standard output and standard error are the same open file, where their order can be seen.
// /dev/null for both is one device, but nothing can be seen there.
bool output_shares_standard_error() {
    struct stat out, error;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &error) == 0 && !S_ISCHR(out.st_mode) &&
           out.st_dev == error.st_dev && out.st_ino == error.st_ino;
}

}  // namespace

void set_exit_function(exit_function function) {
    installed_exit = function;
}

void set_output_flush(output_flush_function flush, lost_output_function lost_output) {
    installed_flush = flush ? flush : flush_stdio;
    installed_lost_output = lost_output;
    warn_flushes = !flush || output_shares_standard_error();
}

void hold_messages() {
    if (isatty(STDERR_FILENO) || output_shares_standard_error()) return;
    held.enabled = true;
    std::atexit(flush_messages);
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) {
        struct sigaction action {};
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action.sa_handler = write_held_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }
}

void flush_messages() {
    if (held.size.load() == 0) return;
    // A signal now would write the same messages a second time.
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
    write_all(held.text, held.size.load());
    held.size.store(0);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void exit_failure() {
    flush_messages();
    if (installed_exit) installed_exit(1);
    std::exit(1);
}

void err(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const bool lost = write_message("err", true, format, arguments, "\n");
    va_end(arguments);
    end_run(lost);
}

void warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const bool lost = write_message("warn", warn_flushes, format, arguments, "\n");
    va_end(arguments);
    if (lost && installed_lost_output) end_run(true);
}

void syserr(const char* format, ...) {
    const int error = errno;  // the failed call's, before the flush can change it
    const std::string line_end = std::string(" (") + std::strerror(error) + ")\n";
    va_list arguments;
    va_start(arguments, format);
    const bool lost = write_message("syserr", true, format, arguments, line_end.c_str());
    va_end(arguments);
    end_run(lost);
}
