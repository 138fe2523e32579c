// The whole conversion in stream mode: the input is the tape (a file in memory), its last bytes choose
// the run's parameters.
#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memory_file tape = make_memory_file("tape");
    fuzz_input::byte_span input(data, size);
    const fuzz_input::run_choice choice = fuzz_input::take_run_choice(input);
    fill(tape, input.data(), input.size());

    std::vector<std::string> words{"tape=" + tape.path, "use_stdio=1"};
    for (std::string& word : choice_words(choice, false)) words.push_back(std::move(word));
    run_varnock(words);
    return 0;
}
