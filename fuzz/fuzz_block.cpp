// The whole conversion in block mode: the input is a tape file (blocks, file marks and failed reads) that
// the block reads of the run are served from; its last bytes choose the parameters.
#include "app/tape_input.hpp"
#include "fuzz/harness.hpp"
#include "segdgen/tape_file.hpp"

namespace {

std::span<const std::uint8_t> unread;  // what is left of the current input's tape file

ssize_t read_from_input(int, void* buffer, size_t count) {
    return segd_writer::read_tape_file(unread, buffer, count);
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
