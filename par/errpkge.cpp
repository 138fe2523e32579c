// errpkge: the diagnostics. Every message goes to standard error on a line of its own, after the
// program's name, once standard output has been flushed so that its earlier text comes first.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "par/par.hpp"

namespace {

exit_function installed_exit = nullptr;

const char* program_name() {
    return xargc > 0 && xargv && xargv[0] ? xargv[0] : "varnock";
}

// Everything but the end of the line: caller names the diagnostic in the note on a failed flush.
__attribute__((format(printf, 2, 0))) void write_message(const char* caller, const char* format,
                                                         va_list arguments) {
    if (std::fflush(stdout) != 0) std::fprintf(stderr, "\n%s: fflush failed on stdout", caller);
    std::fprintf(stderr, "\n%s: ", program_name());
    std::vfprintf(stderr, format, arguments);
}

}  // namespace

void set_exit_function(exit_function function) {
    installed_exit = function;
}

void exit_failure() {
    if (installed_exit) installed_exit(1);
    std::exit(1);
}

void err(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_message("err", format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
    exit_failure();
}

void warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_message("warn", format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
}

void syserr(const char* format, ...) {
    const int error = errno;  // the failed call's, before the flush can change it
    va_list arguments;
    va_start(arguments, format);
    write_message("syserr", format, arguments);
    va_end(arguments);
    std::fprintf(stderr, " (%s)\n", std::strerror(error));
    exit_failure();
}
