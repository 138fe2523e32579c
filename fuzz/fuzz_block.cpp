// The whole conversion in block mode: the input is a sequence of tape reads (blocks, file marks and
// failed reads) that the block reads of the run are served from; its last bytes choose the parameters.
#include <cerrno>
#include <cstring>

#include "app/tape_input.hpp"
#include "fuzz/harness.hpp"

namespace {

fuzz_input::byte_span unread;  // what is left of the current input's tape reads

// One tape read per call, as a record device delivers them; 0 (a file mark) once the input is used up.
ssize_t read_from_input(int, void* buffer, size_t count) {
    fuzz_input::tape_read_result read;
    if (!fuzz_input::take_tape_read(unread, read)) return 0;
    if (read.fails) {
        errno = EIO;
        return -1;
    }
    const std::size_t length = std::min(count, read.block.size());
    std::memcpy(buffer, read.block.data(), length);
    return static_cast<ssize_t>(length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup_harness();
    tape_read = read_from_input;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unread = fuzz_input::byte_span(data, size);
    const fuzz_input::run_choice choice = fuzz_input::take_run_choice(unread);

    // The device itself is never read: every block read goes through tape_read.
    std::vector<std::string> words{"tape=/dev/null", "use_stdio=0"};
    for (std::string& word : choice_words(choice, true)) words.push_back(std::move(word));
    run_varnock(words);
    return 0;
}
