// subcalls: the C library's stream, file and memory calls, ending the run when they fail.
#include "par/par.hpp"

namespace {
// Passes the arguments straight to one C library call per function, compares the result with that
// call's own failure value and hands it back. The functions that report through err or syserr
// spare their callers a test, and the message names the module, the wrapper and the call that
// failed. Nothing is remembered between calls, so streams and memory blocks belong to the caller,
// who releases them.
constexpr const char* module = "subcalls";
}

FILE* efopen(const char* path, const char* mode) {
    FILE* stream = std::fopen(path, mode);
    if (!stream) err("%s: efopen: fopen failed", module);
    return stream;
}

FILE* efreopen(const char* path, const char* mode, FILE* stream) {
    // freopen closes the old stream even when the new open fails, so stream is of no use after a
    // failure.
    FILE* reopened = std::freopen(path, mode, stream);
    if (!reopened) err("%s: efreopen: freopen failed", module);
    return reopened;
}

FILE* efdopen(int fd, const char* mode) {
    FILE* stream = fdopen(fd, mode);
    if (!stream) err("%s: efdopen: fdopen failed", module);
    return stream;
}

FILE* epopen(const char* command, const char* mode) {
    FILE* stream = popen(command, mode);
    if (!stream) err("%s: epopen: popen failed", module);
    return stream;
}

int efclose(FILE* stream) {
    // fclose writes out what is still buffered, so a full disk may show up only here.
    const int result = std::fclose(stream);
    if (result == EOF) err("%s: efclose: fclose failed", module);
    return result;
}

int epclose(FILE* stream) {
    // The result is the command's wait status, and only -1 counts as a failure: a command that
    // exits with 1 gives 256 on Linux, which goes back to the caller.
    const int status = pclose(stream);
    if (status == -1) err("%s: epclose: pclose failed", module);
    return status;
}

int efflush(FILE* stream) {
    const int result = std::fflush(stream);
    if (result == EOF) err("%s: efflush: fflush failed", module);
    return result;
}

int eremove(const char* path) {
    const int result = std::remove(path);
    if (result != 0) syserr("%s: eremove: remove failed", module);
    return result;
}

int erename(const char* from, const char* to) {
    const int result = std::rename(from, to);
    if (result != 0) syserr("%s: erename: rename failed", module);
    return result;
}

int efseek(FILE* stream, long offset, int whence) {
    const int result = std::fseek(stream, offset, whence);
    if (result != 0) err("%s: efseek: fseek failed", module);
    return result;
}

void erewind(FILE* stream) {
    // rewind returns nothing to test, and it also clears the stream's error mark.
    std::rewind(stream);
}

long eftell(FILE* stream) {
    const long position = std::ftell(stream);
    if (position == -1) syserr("%s: eftell: ftell failed", module);
    return position;
}

int efseeko(FILE* stream, off_t offset, int whence) {
    const int result = fseeko(stream, offset, whence);
    if (result != 0) err("%s : efseeko: fseeko failed", module);
    return result;
}

off_t eftello(FILE* stream) {
    const off_t position = ftello(stream);
    if (position == -1)
        std::fprintf(stderr, "sizeof(off_t)=%lu\n", static_cast<unsigned long>(sizeof(off_t)));
    return position;
}

FILE* etmpfile() {
    FILE* stream = std::tmpfile();
    if (!stream) err("%s: etmpfile: tmpfile failed", module);
    return stream;
}

void* emalloc(size_t size) {
    void* block = std::malloc(size);
    if (!block) err("%s : emalloc: malloc failed", module);
    return block;
}

void* erealloc(void* block, size_t size) {
    // The old pointer must not be used once this succeeds, since the block may have moved.
    void* resized = std::realloc(block, size);
    if (!resized) err("%s : erealloc: realloc failed", module);
    return resized;
}

void* ecalloc(size_t count, size_t size) {
    void* block = std::calloc(count, size);
    if (!block) err("%s : ecalloc: calloc failed", module);
    return block;
}

int efgetpos(FILE* stream, fpos_t* position) {
    const int result = std::fgetpos(stream, position);
    if (result != 0) syserr("%s: efgetpos: fgetpos failed", module);
    return result;
}

int efsetpos(FILE* stream, const fpos_t* position) {
    const int result = std::fsetpos(stream, position);
    if (result != 0) syserr("%s: efsetpos: fsetpos failed", module);
    return result;
}

size_t efread(void* buffer, size_t size, size_t count, FILE* stream) {
    // With size 0 fread returns 0 and sets no error, which would pass for end of file below.
    if (size == 0) err("%s: efread: fread given 0 item size", module);
    const size_t items = std::fread(buffer, size, count, stream);
    // A short count alone may be the end of the input: asked for 10 items with 7 left, this
    // returns 7. Only ferror makes it a failure.
    if (items != count && std::ferror(stream)) {
        err("%s: efread: fread only %d items of %d", module, static_cast<int>(items),
            static_cast<int>(count));
    }
    return items;  // short at end of file
}

size_t efwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    const size_t items = std::fwrite(buffer, size, count, stream);
    // For a nonzero size fwrite falls short only on an error, so ferror is not asked.
    if (items != count) {
        err("%s: efwrite: fwrite only %d items of %d", module, static_cast<int>(items),
            static_cast<int>(count));
    }
    return items;
}
