// Byte streams for the input and the buffered output of trace records.
#include "io/stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "par/par.hpp"

namespace {

// Large enough for the longest trace block, so that sfreserve can always hold a whole trace in place.
constexpr std::size_t read_buffer_bytes = 1 << 20;
// Reads ask for at most this much: the bytes a read copies are then converted while they are still in the
// processor's second-level cache, which a read of the whole buffer would overrun.
constexpr std::size_t read_chunk_bytes = 256 << 10;
// A regular file is mapped this much at a time, and only a file that one window holds (a recorder's file of
// one shot) is mapped from the start: for it the mapping saves the read buffer and its copy. A longer file
// is read instead: mapped, it costs a page fault for every 64 KiB and a page walk for every 4 KiB, which
// on a virtual machine take longer than the copy (bench/README.md). Dropping each window once passed keeps
// the pages of a file that grew while read out of the resident memory.
constexpr std::size_t window_bytes = 4 << 20;
static_assert(window_bytes >= 2 * read_buffer_bytes, "a reservation fits in a window from any page");
// A record reserved when less than stdout_reserve_limit is left makes the buffer go out: every write but
// the last is at least stdout_buffer_bytes - stdout_reserve_limit.
constexpr std::size_t stdout_buffer_bytes = 2 * stdout_reserve_limit;

// Whether bytes come into the stream's own buffer by reads: a descriptor's or a reader's stream.
bool reads_into_buffer(const byte_stream* stream) {
    return stream->buffer != nullptr;
}

byte_stream* buffered_stream(std::size_t buffer_bytes = read_buffer_bytes) {
    auto* stream = new (std::nothrow) byte_stream;
    auto* buffer = new (std::nothrow) unsigned char[buffer_bytes];
    if (!stream || !buffer) {
        delete stream;
        delete[] buffer;
        errno = ENOMEM;
        return nullptr;
    }
    stream->buffer = buffer;
    stream->capacity = buffer_bytes;
    stream->next = stream->end = stream->base = buffer;
    return stream;
}

byte_stream* descriptor_stream(int fd, bool owns_fd) {
    byte_stream* stream = buffered_stream();
    if (!stream) return nullptr;
    stream->fd = fd;
    stream->owns_fd = owns_fd;
    // A pipe has no offset; its positions then count from where the stream began.
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    stream->base_position = offset < 0 ? 0 : offset;
    return stream;
}

// ---- Mapped regular files ----------------------------------------------------------------------------
//
// A window maps the pages from the one holding the next byte, as far as the file reaches when it is
// mapped. A file that shrinks afterwards makes a read of a page past its new end raise SIGBUS, but the page
// that holds the new end reads as zeros past it without a fault. So the stream hands out no byte before it
// has checked that the file still reaches it: it reads one byte of the page after the one that holds the
// last byte wanted (in the window's last page, where there is none, it asks fstat), and a page past the new
// end faults there. The handler then ends the stream at the file's new end, and the stream ends there as a
// file that was that short from the start would: the trace being read is cut at the same byte. A check
// covers at least the rest of a page: a page is checked once, by a load it needs anyway.
//
// Only a file that shrinks between a check and the read of the bytes checked (a few microseconds) is read
// past its new end; then the handler puts 0xFF bytes in the place of everything past the end (as the read
// path delivers missing bytes) and ends the stream there, so that the trace being read is reported cut.

// Every open mapped stream of this thread, for the handler. A stream is read on the thread that opened it
// (reads run on several threads at once in the Python module), and SIGBUS is delivered to the thread that
// touched the page: each thread's handler walks the list of its own streams, which no other thread changes.
thread_local byte_stream* mapped_streams = nullptr;
struct sigaction earlier_sigbus_action {};

std::size_t page_bytes() {
    static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}

void drop_window(byte_stream* stream) {
    if (stream->window) munmap(stream->window, stream->window_bytes);
    stream->window = nullptr;
    stream->window_bytes = 0;
    stream->file_end = nullptr;
}

// 0xFF bytes over [from, window end) of a stream whose file now ends at stream position `cut`: a private
// copy of the page holding the end, anonymous pages after it.
void replace_lost_bytes(byte_stream* stream, std::int64_t cut) {
    unsigned char* const window_end = stream->window + stream->window_bytes;
    unsigned char* const from = stream->window + (cut - stream->base_position);
    unsigned char* const page_end =
        stream->window + (from - stream->window + page_bytes() - 1) / page_bytes() * page_bytes();
    if (from < page_end) {
        mprotect(page_end - page_bytes(), page_bytes(), PROT_READ | PROT_WRITE);
        std::memset(from, 0xFF, page_end - from);
    }
    if (page_end < window_end) {
        mmap(page_end, window_end - page_end, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0);
        std::memset(page_end, 0xFF, window_end - page_end);
    }
}

void on_sigbus(int signal_number, siginfo_t* info, void* context) {
    const auto* address = static_cast<const unsigned char*>(info->si_addr);
    for (byte_stream* stream = mapped_streams; stream; stream = stream->next_mapped) {
        const unsigned char* const window = stream->window;
        if (!window || address < window || address >= window + stream->window_bytes) continue;
        // The page read is past the end; the end now is where fstat says, at most that page.
        const std::int64_t page_position =
            stream->base_position + (address - window) / page_bytes() * page_bytes();
        struct stat status;
        const std::int64_t size = fstat(stream->fd, &status) == 0 ? status.st_size : page_position;
        const std::int64_t cut = std::clamp<std::int64_t>(size, stream->base_position, page_position);
        replace_lost_bytes(stream, cut);
        const unsigned char* const new_end = window + (cut - stream->base_position);
        stream->file_end = std::min(stream->file_end, new_end);
        stream->end = std::min(stream->end, new_end);
        // A check found the end before handing out any byte past it: the stream ends there when it is read
        // there. Bytes already handed out were lost: the end of the input is met now.
        if (!stream->probing) stream->at_eof = true;
        return;
    }
    // Not a window: whatever was there before decides, when the fault repeats on return.
    sigaction(signal_number, &earlier_sigbus_action, nullptr);
    (void)context;
}

void watch_for_shrinking(byte_stream* stream) {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &earlier_sigbus_action) == 0;
    }();
    (void)installed;
    stream->next_mapped = mapped_streams;
    mapped_streams = stream;
}

void stop_watching(byte_stream* stream) {
    for (byte_stream** link = &mapped_streams; *link; link = &(*link)->next_mapped) {
        if (*link == stream) {
            *link = stream->next_mapped;
            return;
        }
    }
}

// Maps the window that starts with the page holding stream position `position`, as far as the file then
// reaches; false, with nothing at hand, when the file ends before `position` (or its size cannot be had,
// with the error indication set).
bool map_window(byte_stream* stream, std::int64_t position) {
    drop_window(stream);
    const std::int64_t first = position - position % static_cast<std::int64_t>(page_bytes());
    stream->base = stream->next = stream->end = nullptr;
    stream->base_position = position;
    struct stat status;
    if (fstat(stream->fd, &status) != 0) {
        stream->has_error = true;
        stream->read_errno = errno;
        return false;
    }
    if (position >= status.st_size) {
        stream->at_eof = true;
        return false;
    }
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::int64_t>(window_bytes, status.st_size - first));
    void* const window = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, stream->fd, first);
    if (window == MAP_FAILED) {
        stream->has_error = true;
        stream->read_errno = errno;
        return false;
    }
    stream->window = static_cast<unsigned char*>(window);
    stream->window_bytes = length;
    stream->file_end = stream->window + length;
    stream->base_position = first;
    stream->base = stream->window;
    stream->next = stream->window + (position - first);
    stream->end = stream->next;  // nothing checked yet
    return true;
}

// Checks that the file still reaches `through` (or as far towards it as it does, within the window) and
// makes the bytes up to there deliverable; see above.
void check_ahead(byte_stream* stream, const unsigned char* through) {
    through = std::min(through, stream->file_end);
    if (through <= stream->end) return;
    const std::size_t page = page_bytes();
    const unsigned char* const probe =
        stream->window + (static_cast<std::size_t>(through - 1 - stream->window) / page + 1) * page;
    if (probe < stream->file_end) {
        stream->probing = true;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        (void)*static_cast<const volatile unsigned char*>(probe);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        stream->probing = false;
        // The handler lowered file_end when the probe found the file shorter.
        stream->end = std::max(stream->end, std::min(probe, stream->file_end));
        return;
    }
    // The window's last page: no page after it is mapped to fault.
    struct stat status;
    if (fstat(stream->fd, &status) == 0) {
        const std::int64_t reach = status.st_size - stream->base_position;
        if (reach < static_cast<std::int64_t>(stream->window_bytes))
            stream->file_end = stream->window + std::max<std::int64_t>(reach, stream->end - stream->window);
    }
    stream->end = std::max(stream->end, stream->file_end);
}

// The next window of a mapped stream, from its next byte on; false at the end of the file or on a failure.
bool map_next_window(byte_stream* stream) {
    if (stream->at_eof || stream->has_error) {
        stream->at_eof = true;
        return false;
    }
    return map_window(stream, sftell(stream));
}

// A regular file of known size whose rest one window holds is mapped: longer files, pipes, devices, files
// of special file systems that tell no size, and files that cannot be mapped take the read path.
byte_stream* mapped_stream(int fd, bool owns_fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) return nullptr;
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset < 0 || status.st_size - offset > static_cast<off_t>(window_bytes)) return nullptr;
    auto* stream = new (std::nothrow) byte_stream;
    if (!stream) return nullptr;
    stream->fd = fd;
    stream->owns_fd = owns_fd;
    stream->mapped = true;
    stream->capacity = read_buffer_bytes;
    stream->base_position = offset;
    if (offset < status.st_size && !map_window(stream, offset)) {
        delete stream;
        return nullptr;
    }
    watch_for_shrinking(stream);
    return stream;
}

// A descriptor's stream: mapped where that works, else read through a buffer.
byte_stream* file_stream(int fd, bool owns_fd) {
    if (byte_stream* stream = mapped_stream(fd, owns_fd)) return stream;
    return descriptor_stream(fd, owns_fd);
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
    if (stream->fd < 0 && !stream->at_eof && stream->next_block &&
        stream->next_block(stream, stream->block_context)) {
        return true;
    }
    // End of input is final: bytes asked for past it cost no further system calls.
    if (!reads_into_buffer(stream) || stream->at_eof) {
        stream->at_eof = true;
        return false;
    }
    if (stream->cancelled) return false;
    unsigned char* free_space = const_cast<unsigned char*>(stream->end);
    const std::size_t chunk = stream->reader.chunk_bytes != 0 ? stream->reader.chunk_bytes : read_chunk_bytes;
    const std::size_t room = std::min<std::size_t>(chunk, stream->buffer + stream->capacity - free_space);
    flush_messages();  // the read may wait
    const ssize_t got = read_or_cancel(stream->fd, stream->reader, free_space, room, stream->cancel);
    if (got < 0) {
        stream->has_error = true;
        stream->read_errno = errno;
        stream->cancelled = errno == ECANCELED;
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
    const char* contents = "trace records";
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
    syserr("write of %s to standard output failed", output.contents);
}

}  // namespace

byte_stream* sfopen(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return sfdopen(fd);
}

byte_stream* sfdopen(int fd) {
    byte_stream* stream = file_stream(fd, true);
    if (!stream) close(fd);
    return stream;
}

byte_stream* sfstdin() {
    enlarge_pipe(STDIN_FILENO);
    return file_stream(STDIN_FILENO, false);
}

byte_stream* sfnew_reader(input_reader reader) {
    byte_stream* stream = buffered_stream(std::max(read_buffer_bytes, reader.chunk_bytes));
    if (stream) stream->reader = reader;
    return stream;
}

byte_stream* sfnew_memory(const void* data, std::size_t size) {
    auto* stream = new (std::nothrow) byte_stream;
    if (!stream) return nullptr;
    stream->base = stream->next = static_cast<const unsigned char*>(data);
    stream->end = stream->base + size;
    return stream;
}

void sfset_cancel(byte_stream* stream, const read_cancel& cancel) {
    if (stream->fd >= 0 || stream->reader.fd >= 0) stream->cancel = cancel;
}

bool wait_for_input(int fd, const read_cancel& cancel) {
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {cancel.wake_fd, POLLIN, 0}};
        const int ready = poll(waits, cancel.wake_fd >= 0 ? 2 : 1, cancel.check_ms);
        if ((ready <= 0 || waits[1].revents != 0) && cancel.given_up(cancel.context)) {
            errno = ECANCELED;
            return false;
        }
        if (ready > 0 && waits[0].revents != 0) return true;
    }
}

ssize_t read_or_cancel(int fd, const input_reader& reader, void* buffer, std::size_t count,
                       const read_cancel& cancel) {
    const int waited_for = reader.read ? reader.fd : fd;
    for (;;) {
        if (cancel.given_up && waited_for >= 0 && !wait_for_input(waited_for, cancel)) return -1;
        const ssize_t got =
            reader.read ? reader.read(reader.context, buffer, count) : read(fd, buffer, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int sfclose(byte_stream* stream) {
    if (stream->mapped) {
        drop_window(stream);
        stop_watching(stream);
    }
    const int status = stream->owns_fd ? close(stream->fd) : 0;
    delete[] stream->buffer;
    delete stream;
    return status;
}

int sfrefill(byte_stream* stream) {
    if (stream->next < stream->end) return *stream->next++;
    if (stream->mapped) {
        if (stream->window && stream->next < stream->file_end) check_ahead(stream, stream->next + 1);
        if (stream->next < stream->end) return *stream->next++;
        // A file that shrank leaves the stream ended where it now ends, which may be before next.
        if (stream->window) stream->next = std::min(stream->next, stream->file_end);
        if (!map_next_window(stream)) return -1;
        check_ahead(stream, stream->next + 1);
        if (stream->next >= stream->end) {
            stream->at_eof = true;
            return -1;
        }
        return *stream->next++;
    }
    if (reads_into_buffer(stream)) compact(stream);
    if (!read_more(stream)) return -1;
    return *stream->next++;
}

std::size_t sfread(byte_stream* stream, unsigned char* out, std::size_t count) {
    // One check for all the bytes of a mapped window wanted, rather than one a page.
    if (stream->mapped && stream->window && stream->next < stream->file_end)
        check_ahead(stream, stream->next + std::min<std::size_t>(count, stream->file_end - stream->next));
    std::size_t done = 0;
    while (done < count) {
        const std::size_t at_hand =
            stream->next < stream->end ? static_cast<std::size_t>(stream->end - stream->next) : 0;
        const std::size_t taken = std::min(at_hand, count - done);
        if (taken != 0) {
            std::memcpy(out + done, stream->next, taken);
            stream->next += taken;
            done += taken;
            if (done == count) break;
        }
        const int next = sfrefill(stream);
        if (next < 0) break;
        out[done++] = static_cast<unsigned char>(next);
    }
    return done;
}

std::int64_t sfseek(byte_stream* stream, std::int64_t position) {
    // A mapped stream moves anywhere in its window; what is read there is checked then.
    const std::int64_t at_hand =
        (stream->mapped && stream->window ? stream->file_end : stream->end) - stream->base;
    if (position >= stream->base_position && position <= stream->base_position + at_hand) {
        stream->next = stream->base + (position - stream->base_position);
    } else if (stream->mapped && position >= 0) {
        drop_window(stream);
        stream->base = stream->next = stream->end = nullptr;
        stream->base_position = position;
    } else if (stream->fd < 0 || stream->mapped || lseek(stream->fd, position, SEEK_SET) < 0) {
        return -1;
    } else {
        stream->base = stream->next = stream->end = stream->buffer;
        stream->base_position = position;
    }
    stream->at_eof = stream->has_error = false;
    return position;
}

const unsigned char* sfreserve(byte_stream* stream, std::size_t count) {
    if (stream->next > stream->end || static_cast<std::size_t>(stream->end - stream->next) < count) {
        if ((!reads_into_buffer(stream) && !stream->mapped) || count > stream->capacity) return nullptr;
        if (stream->mapped) {
            if (stream->window && stream->next <= stream->file_end &&
                static_cast<std::size_t>(stream->file_end - stream->next) >= count) {
                check_ahead(stream, stream->next + count);
                if (static_cast<std::size_t>(stream->end - stream->next) >= count) {
                    const unsigned char* run = stream->next;
                    stream->next += count;
                    return run;
                }
            }
            if (stream->window) stream->next = std::min(stream->next, stream->file_end);
            if (!map_next_window(stream)) return nullptr;
            check_ahead(stream, stream->next + count);
            // A window shorter than the run holds the rest of the file.
            if (stream->next > stream->end || static_cast<std::size_t>(stream->end - stream->next) < count) {
                stream->at_eof = true;
                return nullptr;
            }
            const unsigned char* run = stream->next;
            stream->next += count;
            return run;
        }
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

void sfstdout_carries(const char* what) {
    output.contents = what;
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
