// The parameter store: command-line words and a parameter file from the input, then look-ups of every
// type letter, the counts, the n-th occurrence and lists into destinations of a given room.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/harness.hpp"
#include "par/par.hpp"

namespace {

// Every type letter with the width of its element; a type spelt as a word, of which only the first letter
// counts; and two types that name none.
struct type_letter {
    const char* type;
    std::size_t width;
};
constexpr type_letter types[] = {{"i", sizeof(int)},   {"p", sizeof(unsigned)},  {"h", sizeof(short)},
                                 {"u", sizeof(short)}, {"l", sizeof(long)},      {"v", sizeof(long)},
                                 {"f", sizeof(float)}, {"d", sizeof(double)},    {"s", sizeof(char*)},
                                 {"a", sizeof(char*)}, {"integer", sizeof(int)}, {"x", sizeof(long)},
                                 {"", sizeof(long)}};
constexpr int occurrences[] = {0, 1, 2, -1};
constexpr int rooms[] = {1, 3};
constexpr std::size_t max_words = 64;
constexpr std::size_t max_names = 16;

// "par=@" names the input's parameter file. Any other file stays out of reach (a device or a FIFO could
// block the run, a real file would make it depend on the machine); a missing one still exercises the
// failure.
std::string parameter_word(std::string word, const std::string& parameter_file) {
    if (word == fuzz_input::parameter_file_word) return "par=" + parameter_file;
    if (word.starts_with("par=") && word.size() > 4) return "par=/nonexistent/par";
    return word;
}

// The name of a word with "=", unless it is there already.
void add_name(std::vector<std::string>& names, const std::string& word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || names.size() == max_names) return;
    std::string name = word.substr(0, equals);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// The names of the white-space separated words of a parameter file's text.
void add_file_names(std::vector<std::string>& names, const std::string& words) {
    std::size_t at = 0;
    while (names.size() < max_names && at < words.size()) {
        const std::size_t start = words.find_first_not_of(" \t\n\v\f\r", at);
        if (start == std::string::npos) return;
        at = std::min(words.find_first_of(" \t\n\v\f\r", start), words.size());
        add_name(names, words.substr(start, at - start));
    }
}

// Every text the store hands out is a part of one word of the file or the command line.
void check_text(const char* text, std::size_t longest_word) {
    if (std::strlen(text) > longest_word) __builtin_trap();
}

// One look-up into a destination of exactly its room, so that a store past it is a heap overflow. The
// texts it hands out are read through, and the copies of "a" released.
void look_up(int n, const char* name, const type_letter& type, int room, std::size_t longest_word) {
    const std::size_t slots = type.type[0] == 's' ? 1 : static_cast<std::size_t>(room);
    const std::unique_ptr<unsigned char[]> value(new unsigned char[slots * type.width]());
    int stored = 0;
    until_run_ends([&] { stored = getnpar(n, name, type.type, value.get(), room); });
    if (type.type[0] == 's' && stored > 0) {
        char* text;
        std::memcpy(&text, value.get(), sizeof text);
        check_text(text, longest_word);
    }
    if (type.type[0] == 'a') {
        for (std::size_t k = 0; k < slots; ++k) {
            char* copy;
            std::memcpy(&copy, value.get() + k * sizeof copy, sizeof copy);
            if (copy) check_text(copy, longest_word);
            std::free(copy);
        }
    }
}

void look_up_everything(const char* name, std::size_t longest_word) {
    until_run_ends([&] { countparname(name); });
    for (int n : occurrences) {
        until_run_ends([&] { countnparval(n, name); });
        for (const type_letter& type : types) {
            for (int room : rooms) look_up(n, name, type, room, longest_word);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memory_file parameter_file = make_memory_file("par");
    const auto* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* field_end = std::find(text, end, '\0');
    fill(parameter_file, data, static_cast<std::size_t>(field_end - text));

    const std::string file_text(text, field_end);
    std::vector<std::string> words{"fuzz_par"};
    while (field_end != end && words.size() <= max_words) {
        const char* word = field_end + 1;
        field_end = std::find(word, end, '\0');
        words.push_back(parameter_word(std::string(word, field_end), parameter_file.path));
    }
    std::size_t longest_word = file_text.size();
    std::vector<char*> argv;
    for (std::string& word : words) {
        longest_word = std::max(longest_word, word.size());
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    initargs(static_cast<int>(words.size()), argv.data());
    // A few names that no input needs to spell, then those of the input's own words.
    std::vector<std::string> names{"par", "", "x"};
    for (std::size_t k = 1; k < words.size(); ++k) add_name(names, words[k]);
    add_file_names(names, file_text);
    for (const std::string& name : names) look_up_everything(name.c_str(), longest_word);
    until_run_ends([] { countparval("x"); });
    initargs(0, nullptr);
    return 0;
}
