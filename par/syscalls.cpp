// syscalls: descriptor-level system calls that end the run, with the system's reason, when they fail.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "par/par.hpp"

namespace {
// Wraps single POSIX calls, tests their results and hands descriptors, positions, byte counts or
// process ids back. syserr comes straight after the test because errno holds only until another
// call changes it. Nothing is retried, so a read or write interrupted by a signal before any data
// moved counts as a failure.
constexpr const char* module = "syscalls";
}

int ecreat(const char* path, mode_t mode) {
    const int fd = creat(path, mode);
    if (fd == -1) syserr("%s: ecreat: creat failed", module);
    return fd;
}

pid_t efork() {
    // Returns twice on success: 0 in the child, the child's id in the parent.
    const pid_t pid = fork();
    if (pid == -1) syserr("%s: efork: fork failed", module);
    return pid;
}

int eopen(const char* path, int flags, mode_t mode) {
    const int fd = open(path, flags, mode);
    if (fd == -1) syserr("%s: eopen: open failed", module);
    return fd;
}

int eclose(int fd) {
    const int result = close(fd);
    if (result == -1) syserr("%s: eclose: close failed", module);
    return result;
}

int eunlink(const char* path) {
    const int result = unlink(path);
    if (result == -1) syserr("%s: eunlink: unlink failed", module);
    return result;
}

off_t elseek(int fd, off_t offset, int whence) {
    const off_t position = lseek(fd, offset, whence);
    if (position == -1) syserr("%s: elseek: lseek failed", module);
    return position;
}

int epipe(int fds[2]) {
    const int result = pipe(fds);
    if (result == -1) syserr("%s: epipe: pipe failed", module);
    return result;
}

int eread(int fd, void* buffer, size_t count) {
    // One read only: a pipe holding 100 bytes gives 100 for a count of 4096, and 0 means end of
    // file.
    const ssize_t bytes = read(fd, buffer, count);
    if (bytes == -1) syserr("%s: eread: read failed", module);
    return static_cast<int>(bytes);
}

int ewrite(int fd, const void* buffer, size_t count) {
    const ssize_t bytes = write(fd, buffer, count);
    // Anything less than the full count fails: 300 of 512 bytes written is reported as EFBIG.
    if (bytes != static_cast<ssize_t>(count)) {
        if (bytes != -1) errno = EFBIG;  // a short write sets no error of its own; the file is taken as full
        syserr("%s: ewrite: write failed", module);
    }
    return static_cast<int>(bytes);
}
