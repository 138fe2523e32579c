// File-type classification of open descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "par/par.hpp"

namespace {

struct descriptor_case {
    const char* label;
    int (*open_descriptor)();  // the descriptor to classify; it is closed afterwards
    int code;
    const char* name;
};

// Unique to the process: ctest runs test cases side by side.
std::string temporary_path(const char* name) {
    return testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

int regular_file() {
    return open(VARNOCK_SOURCE_DIR "/CMakeLists.txt", O_RDONLY);
}

// A regular file without a link: the type test comes before the link count test.
int unlinked_file() {
    const std::string path = temporary_path("par_filestat_unlinked");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    unlink(path.c_str());
    return fd;
}

int null_device() {
    return open("/dev/null", O_WRONLY);
}

int directory() {
    return open(testing::TempDir().c_str(), O_RDONLY);
}

// Linux gives an unnamed pipe one link, so it counts as a named one.
int unnamed_pipe() {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    return ends[1];
}

// Named objects keep their link while they are classified: without it they would count as unnamed pipes.
int named_pipe() {
    const std::string path = temporary_path("par_filestat_fifo");
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    return open(path.c_str(), O_RDWR);  // read and write: the open does not wait for a peer
}

int socket_end() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
    close(ends[1]);
    return ends[0];
}

// The link itself, not its target.
int symbolic_link() {
    const std::string path = temporary_path("par_filestat_link");
    unlink(path.c_str());
    if (symlink("/dev/null", path.c_str()) != 0) return -1;
    return open(path.c_str(), O_PATH | O_NOFOLLOW);
}

// The terminal end of a pseudo-terminal; its master stays open until the end of the test, since a
// terminal without its master is hung up.
int terminal_master = -1;

int terminal() {
    terminal_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_master < 0 || grantpt(terminal_master) != 0 || unlockpt(terminal_master) != 0) return -1;
    return open(ptsname(terminal_master), O_RDWR | O_NOCTTY);
}

int closed_descriptor() {
    const int fd = null_device();
    close(fd);
    return fd;
}

// A character device that is neither a terminal, a tape nor the null device.
int random_device() {
    return open("/dev/urandom", O_RDONLY);
}

TEST(FilestatTest, ClassifiesDescriptors) {
    const descriptor_case cases[] = {
        {"regular file", regular_file, DISK, "DISK"},
        {"unlinked regular file", unlinked_file, DISK, "DISK"},
        {"null device", null_device, DISK, "DISK"},
        {"directory", directory, DIRECTORY, "DIRECTORY"},
        {"unnamed pipe", unnamed_pipe, FIFO, "FIFO"},
        {"named pipe", named_pipe, FIFO, "FIFO"},
        {"socket", socket_end, SOCKET, "SOCKET"},
        {"symbolic link", symbolic_link, SYMLINK, "SYMLINK"},
        {"pseudo-terminal", terminal, TTY, "TTY"},
        {"closed descriptor", closed_descriptor, BADFILETYPE, "BADFILETYPE"},
        {"random-number device", random_device, BADFILETYPE, "BADFILETYPE"},
    };
    for (const descriptor_case& c : cases) {
        SCOPED_TRACE(c.label);
        const int fd = c.open_descriptor();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(filestat(fd), c.code);
        EXPECT_STREQ(printstat(fd), c.name);
        close(fd);
    }
    close(terminal_master);
    unlink(temporary_path("par_filestat_fifo").c_str());
    unlink(temporary_path("par_filestat_link").c_str());
}

}  // namespace
