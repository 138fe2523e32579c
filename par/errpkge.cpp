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
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "par/par.hpp"

namespace {

exit_function installed_exit = nullptr;
// Each thread's own: the runs of one thread report to their caller, those of another to standard error.
thread_local const message_sink* thread_sink = nullptr;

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
    // The clock is read for the first message held and then for every 32nd: a run may make millions.
    static constexpr unsigned messages_per_clock_read = 32;
    char text[capacity];
    std::atomic<std::size_t> size{0};
    bool enabled = false;
    long oldest_ns = 0;        // when the oldest message held was made
    unsigned since_clock = 0;  // messages held since the clock was last read
    // While flush_messages writes them, a signal that would end the process waits for the write to end.
    std::atomic<bool> writing{false};
    std::atomic<int> deferred_signal{0};
};
held_messages held;
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the signal handler reads the size");
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The coarse clock is enough for a wait of 0.1 s and costs a few nanoseconds.
long coarse_now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// Ends the process as the signal would have without this handler.
void end_by_signal(int signal_number) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The held messages go out before the signal ends the process; during a flush, after it.
void write_held_and_end(int signal_number) {
    if (held.writing.load()) {
        held.deferred_signal.store(signal_number);
        return;
    }
    write_all(held.text, held.size.load());
    end_by_signal(signal_number);
}

// Hands one message, given in pieces, to standard error whole: appended to the held messages when they
// are held and it fits in their buffer, else in one write of its own after them.
void deliver(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    if (held.enabled) {
        if (held.size.load(std::memory_order_relaxed) + size > held_messages::capacity) flush_messages();
        std::size_t at = held.size.load(std::memory_order_relaxed);
        if (size <= held_messages::capacity - at) {
            const bool first = at == 0;
            for (const std::string_view piece : pieces) {
                std::memcpy(held.text + at, piece.data(), piece.size());
                at += piece.size();
            }
            held.size.store(at, std::memory_order_release);  // the text first, for the signal handler
            if (first) {
                held.oldest_ns = coarse_now_ns();
                held.since_clock = 0;
            } else if (++held.since_clock == held_messages::messages_per_clock_read) {
                held.since_clock = 0;
                if (coarse_now_ns() - held.oldest_ns >= held_messages::longest_wait_ns) flush_messages();
            }
            return;
        }
    }
    // Reused from message to message: a run may print millions of them.
    static std::string text;
    text.clear();
    for (const std::string_view piece : pieces) text.append(piece);
    write_all(text.data(), text.size());
}

// The caller's format with its arguments, however long the text; valid until the next call on this thread.
__attribute__((format(printf, 1, 0))) std::string_view formatted(const char* format, va_list arguments) {
    thread_local std::string text;
    va_list again;
    va_copy(again, arguments);
    char first_try[256];
    const int length = std::vsnprintf(first_try, sizeof first_try, format, arguments);
    if (length <= 0) {
        text.clear();
    } else if (static_cast<std::size_t>(length) < sizeof first_try) {
        text.assign(first_try, length);
    } else {
        text.resize(length + 1);
        std::vsnprintf(text.data(), length + 1, format, again);
        text.resize(length);
    }
    va_end(again);
    return text;
}

// "\n<program>: ", the message and its line end, valid until the next call. The last line formed is kept:
// a run repeats one message for every trace, which is then copied whole instead of formed again.
std::string_view formed_line(std::string_view message, std::string_view line_end) {
    static std::string line;
    static const char* line_program = nullptr;
    static std::size_t message_at = 0;
    const char* program = program_name();
    const std::string_view kept = std::string_view(line).substr(message_at);
    if (program != line_program || kept.size() != message.size() + line_end.size() ||
        !kept.starts_with(message) || !kept.ends_with(line_end)) {
        line = '\n';
        line += program;
        line += ": ";
        message_at = line.size();
        line += message;
        line += line_end;
        line_program = program;
    }
    return line;
}

// Writes one diagnostic, after the note on a failed flush. Returns whether the flush failed, in which case
// the caller reports the lost output.
bool write_message(const char* caller, bool flush, std::string_view message, std::string_view line_end) {
    const bool lost = flush && !installed_flush();
    const std::string_view line = formed_line(message, line_end);
    if (lost) {
        deliver({"\n", caller, ": fflush failed on stdout", line});
    } else {
        deliver({line});
    }
    return lost;
}

// A message as the thread's sink takes it: without the line ends that some formats carry.
std::string_view sink_text(std::string_view message) {
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return message;
}

// Hands err's or syserr's message to the thread's sink, which ends the run by throwing.
[[noreturn]] void end_run_in_sink(std::string_view message) {
    thread_sink->fatal(thread_sink->context, sink_text(message));
    std::abort();  // a sink's fatal never returns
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

void set_thread_message_sink(const message_sink* sink) {
    thread_sink = sink;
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
    // A signal during the write would write the same messages a second time: its handler leaves it for
    // after the write (two stores, where blocking signals would take two system calls).
    held.writing.store(true);
    write_all(held.text, held.size.load());
    held.size.store(0);
    held.writing.store(false);
    if (const int signal_number = held.deferred_signal.exchange(0)) end_by_signal(signal_number);
}

void exit_failure() {
    flush_messages();
    if (installed_exit) installed_exit(1);
    std::exit(1);
}

void err(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (thread_sink) {
        const std::string message(formatted(format, arguments));
        va_end(arguments);
        end_run_in_sink(message);
    }
    report_repeated_warnings();
    const std::string_view message = formatted(format, arguments);
    va_end(arguments);
    const bool lost = write_message("err", true, message, "\n");
    end_run(lost);
}

void warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string_view message = formatted(format, arguments);
    va_end(arguments);
    warn_text(message);
}

void warn_text(std::string_view message) {
    if (thread_sink) {
        thread_sink->warning(thread_sink->context, sink_text(message));
        return;
    }
    if (is_repeated_warning(message)) return;
    const bool lost = write_message("warn", warn_flushes, message, "\n");
    if (lost && installed_lost_output) end_run(true);
}

void syserr(const char* format, ...) {
    const int error = errno;  // the failed call's, before the flush can change it
    va_list arguments;
    va_start(arguments, format);
    if (thread_sink) {
        const std::string message =
            std::string(sink_text(formatted(format, arguments))) + " (" + std::strerror(error) + ")";
        va_end(arguments);
        end_run_in_sink(message);
    }
    report_repeated_warnings();
    const std::string line_end = std::string(" (") + std::strerror(error) + ")\n";
    const std::string_view message = formatted(format, arguments);
    va_end(arguments);
    const bool lost = write_message("syserr", true, message, line_end);
    end_run(lost);
}
