// getpars: the parameter store. Keeps the argument vector and answers typed look-ups of the name=value
// words of the command line and of one parameter file named by a par= word.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "par/par.hpp"

int xargc = 0;
char** xargv = nullptr;

namespace {

constexpr const char* module = "getpars";

struct parameter {
    char* name;
    char* value;  // the text after the first "=", possibly empty
};

bool tabled = false;
char* argstr = nullptr;  // file text, its NUL, then a copy of every command-line word
char** targv = nullptr;  // candidate words: file words first, then command-line words
int targc = 0;
parameter* argtbl = nullptr;
int nargs = 0;
const char* pfname = nullptr;

// ---- building the table -------------------------------------------------------------------------

// How a list element of each type letter is stored in the caller's array.
struct element_type {
    char letter;
    std::size_t width;
    void (*store)(const char* element, void* slot);
};

template <class T, T (*convert)(const char*)>
void store(const char* element, void* slot) {
    *static_cast<T*>(slot) = convert(element);
}

// A new copy of the element up to the next comma; the caller owns it.
char* copy_element(const char* element) {
    auto* copy = static_cast<char*>(ealloc1(std::strlen(element) + 1, 1));
    strchop(element, copy);
    return copy;
}

constexpr element_type element_types[] = {
    {'i', sizeof(int), store<int, eatoi>},
    {'p', sizeof(unsigned int), store<unsigned int, eatop>},
    {'h', sizeof(short), store<short, eatoh>},
    {'u', sizeof(unsigned short), store<unsigned short, eatou>},
    {'l', sizeof(long), store<long, eatol>},
    {'v', sizeof(unsigned long), store<unsigned long, eatov>},
    {'f', sizeof(float), store<float, eatof>},
    {'d', sizeof(double), store<double, eatod>},
    {'a', sizeof(char*), store<char*, copy_element>},
};

const element_type* find_element_type(char letter) {
    for (const element_type& type : element_types) {
        if (type.letter == letter) return &type;
    }
    return nullptr;
}

std::size_t command_line_bytes() {
    std::size_t bytes = 0;
    for (int i = 1; i < xargc; ++i) bytes += std::strlen(xargv[i]) + 1;
    return bytes;
}

// argstr takes the file text, a NUL and the command-line words; targv a slot for every word. A file word
// is at least one byte followed by a separator, so the file has at most (file_bytes + 1) / 2 words.
void allocate_buffers(std::size_t file_bytes) {
    argstr = static_cast<char*>(ealloc1(file_bytes + 1 + command_line_bytes(), 1));
    targv = static_cast<char**>(ealloc1((file_bytes + 1) / 2 + xargc, sizeof(char*)));
    argstr[file_bytes] = '\0';
}

bool is_white_space(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

bool is_quote(unsigned char byte) {
    return byte == '"' || byte == '\'';
}

// Splits the file text into words in place, recording each in targv. Bytes are cut to 7 bits first.
// Quotes keep white space inside a word and stay in its text; one flag serves both quote characters, so a
// stretch opened by one may be closed by the other.
void split_file_words(std::size_t file_bytes) {
    bool between_words = true;
    bool in_quotes = false;
    for (char* c = argstr; c < argstr + file_bytes; ++c) {
        *c = static_cast<char>(*c & 0x7f);
        const auto byte = static_cast<unsigned char>(*c);
        if (between_words) {
            if (byte > ' ' && byte < 0x7f) {
                targv[targc++] = c;
                between_words = false;
                if (is_quote(byte)) in_quotes = !in_quotes;
            } else {
                *c = '\0';
            }
        } else if (is_quote(byte)) {
            in_quotes = !in_quotes;
        } else if (!in_quotes && is_white_space(byte)) {
            *c = '\0';
            between_words = true;
        }
    }
}

// Drops the file words without "=", such as the words of a comment.
void keep_assignments() {
    int kept = 0;
    for (int i = 0; i < targc; ++i) {
        if (std::strchr(targv[i], '=')) targv[kept++] = targv[i];
    }
    targc = kept;
}

// The parameter file open for reading. One that cannot be opened is named before efopen ends the run with
// its own message; a directory, whose end is no size of a text, is refused.
FILE* open_parameter_file() {
    FILE* file = std::fopen(pfname, "r");
    if (!file) {
        warn("%s: cannot read the parameter file %s (%s)", module, pfname, std::strerror(errno));
        return efopen(pfname, "r");
    }
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        err("%s: the parameter file %s is a directory", module, pfname);
    }
    return file;
}

// Reads the file whole by the size its end gives, never more than the buffer holds: a file that grew
// since is read up to that size, one that shrank ends the run.
std::size_t read_parameter_file() {
    FILE* file = open_parameter_file();
    efseek(file, 0, SEEK_END);
    const off_t size = eftello(file);
    if (size < 0) err("%s: cannot take the size of %s", module, pfname);
    erewind(file);
    const auto file_bytes = static_cast<std::size_t>(size);
    allocate_buffers(file_bytes);
    const std::size_t got = efread(argstr, 1, file_bytes, file);
    if (got != file_bytes) {
        err("%s: fread only %d bytes out of %d from %s", module, static_cast<int>(got),
            static_cast<int>(file_bytes), pfname);
    }
    efclose(file);
    split_file_words(file_bytes);
    keep_assignments();
    return file_bytes;
}

void getparinit() {
    tabled = true;
    if (xargc <= 0) err("%s: xargc=%d -- not initiated in main", module, xargc);
    pfname = parameter_file_name();
    std::size_t file_bytes = 0;
    if (pfname) {
        file_bytes = read_parameter_file();
    } else {
        allocate_buffers(0);
    }

    char* copy = argstr + file_bytes + 1;
    for (int i = 1; i < xargc; ++i) {
        const std::size_t bytes = std::strlen(xargv[i]) + 1;
        std::memcpy(copy, xargv[i], bytes);
        targv[targc++] = copy;
        copy += bytes;
    }

    argtbl = static_cast<parameter*>(ealloc1(targc, sizeof(parameter)));
    for (int i = 0; i < targc; ++i) {
        char* equals = std::strchr(targv[i], '=');
        if (!equals) continue;  // a bare word such as a file name
        *equals = '\0';
        argtbl[nargs++] = {targv[i], equals + 1};
    }
}

// ---- look-ups ------------------------------------------------------------------------------------

// Whether there is anything to look up; builds the table on first use.
bool have_parameters() {
    if (xargc == 1) return false;
    if (!tabled) getparinit();
    return true;
}

// The last entry of the name for n = 0, the n-th from the start for n >= 1; null if there is none.
const parameter* select_entry(int n, const char* name) {
    if (!have_parameters() || n < 0) return nullptr;
    if (n == 0) {
        for (int i = nargs - 1; i >= 0; --i) {
            if (std::strcmp(argtbl[i].name, name) == 0) return &argtbl[i];
        }
        return nullptr;
    }
    for (int i = 0; i < nargs; ++i) {
        if (std::strcmp(argtbl[i].name, name) == 0 && --n == 0) return &argtbl[i];
    }
    return nullptr;
}

}  // namespace

// The last "par=" word with a name after it; earlier ones stay ordinary parameters.
const char* parameter_file_name() {
    for (int i = xargc - 1; i >= 1; --i) {
        if (std::strncmp(xargv[i], "par=", 4) == 0 && xargv[i][4] != '\0') return xargv[i] + 4;
    }
    return nullptr;
}

void warn_misspelt_parameters(std::span<const char* const> known) {
    std::vector<std::string_view> warned;
    for (int i = 1; i < xargc; ++i) {
        const std::string_view word = xargv[i];
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = word.substr(0, equals);
        if (name == "par" || std::find(warned.begin(), warned.end(), name) != warned.end()) continue;
        if (std::any_of(known.begin(), known.end(), [&](const char* k) { return name == k; })) continue;
        const char* nearest = nullptr;
        std::size_t nearest_distance = name.size() <= 2   ? 1
                                       : name.size() <= 4 ? 2
                                                          : 3;  // beyond the edits allowed
        for (const char* k : known) {
            const std::size_t distance = edit_distance(name, k);
            if (distance < nearest_distance) {
                nearest = k;
                nearest_distance = distance;
            }
        }
        if (!nearest) continue;
        warned.push_back(name);
        warn("unknown parameter %s: did you mean %s?", printable(word).c_str(), nearest);
    }
}

void initargs(int argc, char** argv) {
    xargc = argc;
    xargv = argv;
    free1(argstr);
    free1(targv);
    free1(argtbl);
    argstr = nullptr;
    targv = nullptr;
    targc = 0;
    argtbl = nullptr;
    nargs = 0;
    pfname = nullptr;
    tabled = false;
}

int getnpar(int n, const char* name, const char* type, void* value, int room) {
    const parameter* entry = select_entry(n, name);
    if (!entry || room < 1) return 0;
    if (type[0] == 's') {
        *static_cast<char**>(value) = entry->value;
        return 1;
    }
    if (entry->value[0] == '\0') return 0;

    const element_type* element = find_element_type(type[0]);
    if (!element) err("%s: invalid parameter type = %s", module, type);
    // Each numeric conversion stops at the comma; an empty element converts from its comma and gives 0.
    const char* position = entry->value;
    for (int stored = 0;;) {
        element->store(position, static_cast<char*>(value) + stored * element->width);
        if (++stored == room) return stored;
        const char* comma = std::strchr(position, ',');
        if (!comma || comma[1] == '\0') return stored;  // a trailing comma adds no element
        position = comma + 1;
    }
}

int getpar(const char* name, const char* type, void* value, int room) {
    return getnpar(0, name, type, value, room);
}

int getPar(const char* name, const char* type, void* value, int room) {
    return getnpar(0, name, type, value, room);
}

int countparname(const char* name) {
    if (!have_parameters()) return 0;
    int count = 0;
    for (int i = 0; i < nargs; ++i) count += std::strcmp(argtbl[i].name, name) == 0;
    return count;
}

int countnparval(int n, const char* name) {
    const parameter* entry = select_entry(n, name);
    if (!entry) return 0;
    int elements = 1;
    for (const char* c = entry->value; *c; ++c) elements += *c == ',';
    return elements;
}

int countparval(const char* name) {
    return countnparval(0, name);
}
