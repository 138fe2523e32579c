// strstuff: small string helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "par/par.hpp"

// The copy comes from malloc, so the caller releases it with free; null means the allocation
// failed.
char* kzp_strdup(const char* text) {
    const std::size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

// Copies up to the first comma, or the whole text if there is none: "ab,cd" gives "ab". out needs
// room for that part and its terminator.
void strchop(const char* text, char* out) {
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

// Insertions, deletions, substitutions and swaps of two neighbouring bytes cost 1 each.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b.
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            at(i, j) = std::min(
                {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap adds one to the distance two bytes back in both texts: "ab" to "ba" is 1,
            // where substitutions alone give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

std::string printable(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal \x0A in the text can't be mistaken for an
        // escaped newline.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += c;
            continue;
        }
        // Holds four characters and the terminator.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        shown += escape;
    }
    return shown;
}
