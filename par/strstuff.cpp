// strstuff: small string helpers.
#include <algorithm>
#include <cstring>

#include "par/par.hpp"

// Copies, cuts and reverses C strings; the two functions that allocate return malloc memory for
// the caller to free, or null when malloc fails.
char* kzp_strdup(const char* text) {
    const std::size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

void strchop(const char* text, char* out) {
    // Stops at the first comma or at the end of the text: "ab,cd" gives 2, so out needs 3 bytes.
    const std::size_t length = std::strcspn(text, ",");
    std::memcpy(out, text, length);
    out[length] = '\0';
}

char* kzp_strrev(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* reversed = static_cast<char*>(std::malloc(length + 1));
    if (!reversed) return nullptr;
    std::reverse_copy(text, text + length, reversed);
    reversed[length] = '\0';
    return reversed;
}
