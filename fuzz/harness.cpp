// What the fuzz targets share: varnock run in-process from a clean state.
#include "fuzz/harness.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "app/driver.hpp"
#include "io/stream.hpp"
#include "par/par.hpp"

namespace {

// The exception travels up through the frames of the run to until_run_ends or run_varnock, which
// read the exit status from it.
[[noreturn]] void unwind(int status) {
    throw run_ended{status};
}

// ns: mostly 0 (the count from the headers), else small counts and a few at and past the record's limit.
constexpr int ns_values[] = {1, 2, 3, 4, 7, 16, 100, 1000, 65535, 65536, 1 << 20, -1};

}  // namespace

void setup_harness() {
    const int null_device = open("/dev/null", O_WRONLY);
    if (null_device < 0 || dup2(null_device, STDOUT_FILENO) < 0) std::abort();
    close(null_device);
    sfstdout_setup();
    // From here on, code that may reach err or syserr has to run under a catch of run_ended, or
    // the exception ends the process.
    set_exit_function(unwind);
}

int run_varnock(const std::vector<std::string>& words) {
    // These strings own the characters argv points to. The vector must be complete before the
    // pointers are taken, since growing it could move the text of short words.
    std::vector<std::string> all{"varnock"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);

    int status = 0;
    try {
        status = varnock_main(static_cast<int>(all.size()), argv.data());
    } catch (const run_ended& ended) {
        status = ended.status;
    }
    // The flush can end the run too. Catching that here keeps the status of the conversion and
    // still reaches the release below.
    until_run_ends(sfsync_stdout);
    initargs(0, nullptr);  // the parameter table points into argv
    return status;
}

std::vector<std::string> choice_words(const fuzz_input::run_choice& choice, bool block_mode) {
    // A byte of 0x80 is 128, and 128 % 12 = 8 picks 65535; 0x83 picks -1.
    const int ns = choice.ns < 0x80 ? 0 : ns_values[choice.ns % std::size(ns_values)];
    std::vector<std::string> words{
        "aux=" + std::to_string(choice.aux & 1),
        "gain=" + std::to_string(choice.gain & 1),
        "ns=" + std::to_string(ns),
        "verbose=" + std::to_string(choice.verbose % 3),
        "ptmin=" + std::to_string(choice.ptmin % 4),
    };
    // The shift binds before the &, so a choice with aux = 2 gives segy=1 and aux=0.
    words.push_back("segy=" + std::to_string(choice.aux >> 1 & 1));
    words.push_back("segy_ext=" + std::to_string(choice.aux >> 2 & 1));
    words.push_back("attributes=" + std::to_string(choice.aux >> 3 & 1));
    if (block_mode) words.push_back("errmax=" + std::to_string(choice.errmax % 4));
    return words;
}

memory_file make_memory_file(const char* name) {
    memory_file file;
    file.fd = memfd_create(name, MFD_CLOEXEC);
    if (file.fd < 0) std::abort();
    file.path = "/proc/self/fd/" + std::to_string(file.fd);
    return file;
}

void fill(const memory_file& file, const std::uint8_t* data, std::size_t size) {
    // Emptying the file first keeps the tail of a longer earlier input from following a shorter
    // one.
    if (ftruncate(file.fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0) std::abort();
        done += static_cast<std::size_t>(put);
    }
}
