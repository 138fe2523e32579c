// Byte streams for the input and the buffered output of trace records.
#include "io/stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "par/par.hpp"

namespace {

// Large enough for the longest trace block, so that sfreserve can always hold a whole trace in place.
constexpr std::size_t read_buffer_bytes = 1 << 20;
// A record reserved when less than stdout_reserve_limit is left makes the buffer go out: every write but
// the last is at least stdout_buffer_bytes - stdout_reserve_limit.
constexpr std::size_t stdout_buffer_bytes = 2 * stdout_reserve_limit;

byte_stream* descriptor_stream(int fd, bool owns_fd) {
    auto* stream = new (std::nothrow) byte_stream;
    auto* buffer = new (std::nothrow) unsigned char[read_buffer_bytes];
    if (!stream || !buffer) {
        delete stream;
        delete[] buffer;
        errno = ENOMEM;
        return nullptr;
    }
    stream->buffer = buffer;
    stream->capacity = read_buffer_bytes;
    stream->next = stream->end = stream->base = buffer;
    stream->fd = fd;
    stream->owns_fd = owns_fd;
    // A pipe has no offset; its positions then count from where the stream began.
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    stream->base_position = offset < 0 ? 0 : offset;
    return stream;
}

// A pipe of the default 64 KiB passes a megabyte in many turns of writer and reader; one of 1 MiB (the
// most a user may ask for by default) in a few. Anything else, a pipe already as large, or one the system
// will not enlarge, stays as it is.
void enlarge_pipe(int fd) {
    constexpr int pipe_bytes = 1 << 20;
    const int current = fcntl(fd, F_GETPIPE_SZ);
    if (current >= 0 && current < pipe_bytes) fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
}

// Reads more bytes after those at hand; false at end of input or on a failure, with the indication set.
bool read_more(byte_stream* stream) {
    // End of input is final: bytes asked for past it cost no further system calls.
    if (stream->fd < 0 || stream->at_eof) {
        stream->at_eof = true;
        return false;
    }
    unsigned char* free_space = const_cast<unsigned char*>(stream->end);
    const std::size_t room = stream->buffer + stream->capacity - free_space;
    flush_messages();  // the read may wait
    ssize_t got;
    do {
        got = read(stream->fd, free_space, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        stream->has_error = true;
        stream->read_errno = errno;
        return false;
    }
    if (got == 0) {
        stream->at_eof = true;
        return false;
    }
    stream->end += got;
    return true;
}

// Moves the bytes not yet delivered to the start of the buffer, making room behind them.
void compact(byte_stream* stream) {
    const std::size_t left = stream->end - stream->next;
    stream->base_position += stream->next - stream->base;
    std::memmove(stream->buffer, stream->next, left);
    stream->base = stream->next = stream->buffer;
    stream->end = stream->buffer + left;
}

// The output buffer: bytes [begin, end) are committed and not yet written. A flush before a diagnostic
// writes them without moving anything, so that room reserved behind them stays in place.
struct output_buffer {
    alignas(
        float) unsigned char buffer[stdout_buffer_bytes];  // records of 240 + 4n bytes keep floats aligned
    std::size_t begin = 0;
    std::size_t end = 0;
    int write_errno = 0;  // of the failed write; the run ends with it
};
output_buffer output;

// Writes the committed bytes; false after a failed write, with errno set. Once a write has failed, the
// run is ending on it: nothing more is written and no further failure is reported.
bool write_out_committed() {
    if (output.write_errno != 0) return true;
    if (output.begin < output.end) flush_messages();  // the write may wait
    while (output.begin < output.end) {
        const ssize_t put = write(STDOUT_FILENO, output.buffer + output.begin, output.end - output.begin);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            output.write_errno = put < 0 ? errno : EIO;
            output.begin = output.end = 0;
            errno = output.write_errno;
            return false;
        }
        output.begin += put;
    }
    return true;
}

[[noreturn]] void report_lost_output() {
    errno = output.write_errno;
    syserr("write of trace records to standard output failed");
}

}  // namespace

byte_stream* sfopen(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    byte_stream* stream = descriptor_stream(fd, true);
    if (!stream) close(fd);
    return stream;
}

byte_stream* sfstdin() {
    enlarge_pipe(STDIN_FILENO);
    return descriptor_stream(STDIN_FILENO, false);
}

byte_stream* sfnew_memory(const void* data, std::size_t size) {
    auto* stream = new (std::nothrow) byte_stream;
    if (!stream) return nullptr;
    stream->base = stream->next = static_cast<const unsigned char*>(data);
    stream->end = stream->base + size;
    return stream;
}

int sfclose(byte_stream* stream) {
    const int status = stream->owns_fd ? close(stream->fd) : 0;
    delete[] stream->buffer;
    delete stream;
    return status;
}

int sfrefill(byte_stream* stream) {
    if (stream->next < stream->end) return *stream->next++;
    if (stream->fd >= 0) compact(stream);
    if (!read_more(stream)) return -1;
    return *stream->next++;
}

std::int64_t sfseek(byte_stream* stream, std::int64_t position) {
    const std::int64_t at_hand = stream->end - stream->base;
    if (position >= stream->base_position && position <= stream->base_position + at_hand) {
        stream->next = stream->base + (position - stream->base_position);
    } else if (stream->fd < 0 || lseek(stream->fd, position, SEEK_SET) < 0) {
        return -1;
    } else {
        stream->base = stream->next = stream->end = stream->buffer;
        stream->base_position = position;
    }
    stream->at_eof = stream->has_error = false;
    return position;
}

const unsigned char* sfreserve(byte_stream* stream, std::size_t count) {
    if (static_cast<std::size_t>(stream->end - stream->next) < count) {
        if (stream->fd < 0 || count > stream->capacity) return nullptr;
        compact(stream);
        while (static_cast<std::size_t>(stream->end - stream->next) < count) {
            if (!read_more(stream)) return nullptr;
        }
    }
    const unsigned char* run = stream->next;
    stream->next += count;
    return run;
}

void sfstdout_setup() {
    enlarge_pipe(STDOUT_FILENO);
    set_output_flush(write_out_committed, report_lost_output);
}

unsigned char* sfreserve_stdout(std::size_t size) {
    if (stdout_buffer_bytes - output.end < size) {
        if (!write_out_committed()) report_lost_output();
        output.begin = output.end = 0;
    }
    return output.buffer + output.end;
}

void sfcommit_stdout(std::size_t size) {
    output.end += size;
}

void sfsync_stdout() {
    if (!write_out_committed()) report_lost_output();
}
