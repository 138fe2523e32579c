// atopkge: decimal text to numbers of a given width, ending the run when the value does not fit.
//
// The C library's conversions skip leading white space, read the longest number they can and ignore the
// rest; text without a number gives 0. errno is cleared before each conversion, so that a range error left
// by an earlier, unrelated call is not taken for this one's.
#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>

#include "par/par.hpp"

namespace {

constexpr const char* module = "atopkge";

template <class T>
std::optional<T> to_signed(const char* text) {
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || !std::in_range<T>(value)) return std::nullopt;
    return static_cast<T>(value);
}

// strtoul negates a text with a minus sign modulo 2^64, so -1 is far out of range for the narrower types
// and wraps to the largest value for unsigned long.
template <class T>
std::optional<T> to_unsigned(const char* text) {
    errno = 0;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    if (errno == ERANGE || !std::in_range<T>(value)) return std::nullopt;
    return static_cast<T>(value);
}

// Rounded to T before the range test, so a text just above T's largest value that rounds down to it is
// accepted and one that rounds to infinity is not. An underflow of the conversion is an overflow too; a
// not-a-number passes.
template <class T>
std::optional<T> to_floating(const char* text) {
    errno = 0;
    const T value = static_cast<T>(std::strtod(text, nullptr));
    if (errno == ERANGE || std::isinf(value)) return std::nullopt;
    return value;
}

}  // namespace

short eatoh(const char* text) {
    if (const auto value = to_signed<short>(text)) return *value;
    err("%s: eatoh: overflow", module);
}

unsigned short eatou(const char* text) {
    if (const auto value = to_unsigned<unsigned short>(text)) return *value;
    err("%s: eatou: overflow", module);
}

int eatoi(const char* text) {
    if (const auto value = to_signed<int>(text)) return *value;
    err("%s: eatoi: overflow", module);
}

unsigned int eatop(const char* text) {
    if (const auto value = to_unsigned<unsigned int>(text)) return *value;
    err("%s: eatop: overflow", module);
}

long eatol(const char* text) {
    if (const auto value = to_signed<long>(text)) return *value;
    err("%s: eatol: overflow", module);
}

unsigned long eatov(const char* text) {
    if (const auto value = to_unsigned<unsigned long>(text)) return *value;
    err("%s: eatov: overflow", module);
}

float eatof(const char* text) {
    if (const auto value = to_floating<float>(text)) return *value;
    err("%s: eatof: overflow", module);
}

double eatod(const char* text) {
    if (const auto value = to_floating<double>(text)) return *value;
    err("%s: eatod: overflow", module);
}
