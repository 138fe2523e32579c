// The files of a run by identity.
#include "app/run_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "par/par.hpp"

namespace {

// A negative descriptor or a failed fstat gives an empty result, which callers take as nothing to
// compare; `name` only labels the file in messages.
std::optional<run_file> identity_of(int fd, std::string name) {
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) return std::nullopt;
    return run_file{std::move(name), status.st_dev, status.st_ino};
}

// stat follows symbolic links, so a link and its target yield the same identity.
std::optional<run_file> identity_of(const char* path, std::string name) {
    struct stat status;
    if (!path || stat(path, &status) != 0) return std::nullopt;
    return run_file{std::move(name), status.st_dev, status.st_ino};
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const run_file& a, const run_file& b) {
    return a.device == b.device && a.inode == b.inode;
}

std::optional<run_file> input_file(const tape_input& tape) {
    return identity_of(input_descriptor(tape), "tape=" + std::string(tape.name));
}

}  // namespace

// The order matters when two entries are one file: open_output_file names the first match.
std::vector<run_file> files_of_run(const run_parameters& par, const tape_input& tape) {
    std::vector<run_file> files;
    const auto add = [&files](std::optional<run_file> file) {
        if (file) files.push_back(std::move(*file));
    };
    add(input_file(tape));
    add(identity_of(STDOUT_FILENO, "standard output"));
    // The pointer is tested here because the label is built before identity_of could reject a null
    // path.
    if (par.map) add(identity_of(par.map, "map=" + std::string(par.map)));
    if (const char* file = parameter_file_name()) add(identity_of(file, "par=" + std::string(file)));
    return files;
}

void refuse_output_on_input(const tape_input& tape) {
    struct stat output;
    if (fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(output.st_mode)) return;
    const std::optional<run_file> input = input_file(tape);
    if (input && same_file(*input, {"", output.st_dev, output.st_ino}))
        err("%s: input file is output file", tape.name);
}

int open_output_file(const char* path, const std::string& what, const std::vector<run_file>& others) {
    // Without O_TRUNC, since truncating at open would empty an input before the comparison below
    // could refuse it.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) syserr("%s: cannot be opened", what.c_str());
    const std::optional<run_file> opened = identity_of(fd, what);
    // If /dev/null cannot be examined, this is empty and the comparison runs for whatever was
    // opened.
    const std::optional<run_file> null_device = identity_of("/dev/null", "");
    if (opened && !(null_device && same_file(*opened, *null_device))) {
        for (const run_file& other : others) {
            if (!same_file(*opened, other)) continue;
            close(fd);
            err("%s is the same file as %s: nothing written", what.c_str(), other.name.c_str());
        }
    }
    // Only a regular file has a length to cut; a pipe or a device is written as it is.
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        // close may change errno, so the reason ftruncate failed is kept for syserr.
        const int reason = errno;
        close(fd);
        errno = reason;
        syserr("%s: cannot be truncated", what.c_str());
    }
    // The descriptor stays open and passes to the caller.
    return fd;
}
