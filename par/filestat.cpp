// filestat: what kind of file an open descriptor refers to.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "par/par.hpp"

namespace {

// Whether the device is of the same kind (major number) as the reference device at path, if that exists.
bool same_major_as(const char* path, dev_t device) {
    struct stat reference;
    return stat(path, &reference) == 0 && major(reference.st_rdev) == major(device);
}

}  // namespace

int filestat(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return BADFILETYPE;
    if (isatty(fd)) return TTY;
    if (S_ISREG(status.st_mode)) return DISK;
    if (S_ISDIR(status.st_mode)) return DIRECTORY;
    // Before the type tests: where pipes have no link, an unnamed pipe is told from a named one by it.
    if (status.st_nlink == 0) return PIPE;
    if (S_ISFIFO(status.st_mode)) return FIFO;
    if (S_ISSOCK(status.st_mode)) return SOCKET;
    if (S_ISLNK(status.st_mode)) return SYMLINK;
    if (same_major_as("/dev/rmt0", status.st_rdev) || same_major_as("/dev/mt0", status.st_rdev)) return TAPE;
    struct stat null_device;
    if (stat("/dev/null", &null_device) != 0) return BADFILETYPE;
    return null_device.st_rdev == status.st_rdev ? DISK : BADFILETYPE;
}

const char* printstat(int fd) {
    static const char* const names[] = {"TTY",  "DISK", "DIRECTORY", "TAPE",
                                        "PIPE", "FIFO", "SOCKET",    "SYMLINK"};
    const int code = filestat(fd);
    return code >= TTY && code <= SYMLINK ? names[code] : "BADFILETYPE";
}
