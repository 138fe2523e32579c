// Byte streams for the input and the buffered output of trace records.
//
// An input stream is a file (or standard input) read in chunks, a regular file of one shot mapped into
// memory, or a read-only view of a memory buffer that is never copied. Header readers take one
// byte at a time through the inline sfgetc; sample decoders take whole traces in place through sfreserve.
// Both see exactly the same bytes, whichever way the stream reaches them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Input that a caller in the same process reads for the program (the Python module's file objects): up to
// count bytes into buffer, as read(2) does (0 at the end, -1 with errno set after a failure).
// A reader that reads a descriptor of its own names it in fd, so that a read that waits for it may be given
// up (see read_cancel). One that costs much a call asks with chunk_bytes for reads of up to that many bytes
// at once, into a stream buffer that holds them (0: as a file is read).
struct input_reader {
    ssize_t (*read)(void* context, void* buffer, std::size_t count) = nullptr;
    void* context = nullptr;
    int fd = -1;
    std::size_t chunk_bytes = 0;
};

// A read that may wait for its input (a pipe, a FIFO) given up from elsewhere: a stream with one waits for
// its descriptor (or its reader's) or for `wake_fd` to become readable, and asks `given_up` after every
// wake, signal, or `check_ms` milliseconds without data; once it says so, the read fails with ECANCELED,
// and so does every later one.
struct read_cancel {
    bool (*given_up)(void* context) = nullptr;
    void* context = nullptr;
    int wake_fd = -1;
    int check_ms = 100;
};

struct byte_stream {
    const unsigned char* next = nullptr;  // next byte to deliver
    const unsigned char* end = nullptr;   // one past the last byte at hand
    const unsigned char* base = nullptr;  // first byte at hand: the buffer, the window or the memory viewed
    std::int64_t base_position = 0;       // stream position of base
    unsigned char* buffer =
        nullptr;               // read buffer of a descriptor's or a reader's stream (null for the others)
    std::size_t capacity = 0;  // the longest run sfreserve hands out
    unsigned char* window = nullptr;  // the part of a mapped file in memory (null when none is)
    std::size_t window_bytes = 0;
    // Where the file ends within the window, as far as the stream knows: the window's end, or where a file
    // that shrank now ends. A mapped stream's `end` is where it last checked that the file still reaches.
    const unsigned char* file_end = nullptr;
    volatile bool probing = false;       // the check's own read of a page, which may find the file shorter
    byte_stream* next_mapped = nullptr;  // the mapped streams, for the handler of a file that shrank
    int fd = -1;                         // -1 for a memory stream and a reader's
    input_reader reader;                 // the reader of a reader's stream
    bool mapped = false;                 // a regular file read through its windows
    bool owns_fd = false;                // closed with the stream (not so for standard input)
    bool at_eof = false;     // set when a refill finds no more data, never by delivering the last byte
    bool has_error = false;  // set when a refill fails
    int read_errno = 0;      // the system's reason for the last failed refill
    read_cancel cancel;      // of a descriptor's stream whose reads may be given up
    bool cancelled = false;  // given up: no read is tried again
    // A memory stream may run on into further blocks: when its bytes are used up, next_block (if set) is
    // asked to point base, next and end at the next ones, with base_position where they begin, and
    // returns whether there are any.
    bool (*next_block)(byte_stream* stream, void* context) = nullptr;
    void* block_context = nullptr;
};

// Opens a file for reading (mode "rb"); null on failure, with errno set.
byte_stream* sfopen(const char* path);
// A stream of a descriptor opened for reading, which it then owns (closed with it, or here on failure).
byte_stream* sfdopen(int fd);
// Standard input, read through a buffer of its own.
byte_stream* sfstdin();
// A stream read through `reader` in large chunks, as a file is; it cannot seek outside the bytes at hand.
byte_stream* sfnew_reader(input_reader reader);
// A read-only stream over size bytes at data; the bytes are read in place.
byte_stream* sfnew_memory(const void* data, std::size_t size);
// Makes the reads of a stream of a descriptor or of a reader with one wait as `cancel` says (no effect on
// other streams).
void sfset_cancel(byte_stream* stream, const read_cancel& cancel);
// Waits until fd has input, as `cancel` says; false, with errno ECANCELED, once it is given up.
bool wait_for_input(int fd, const read_cancel& cancel);
// Reads up to count bytes of fd, or of the reader when it has a read, as read(2) does, retrying after
// signals, waiting as `cancel` says when it has a given_up: -1 with errno ECANCELED once that says so.
ssize_t read_or_cancel(int fd, const input_reader& reader, void* buffer, std::size_t count,
                       const read_cancel& cancel);
// Releases the stream and closes its file; 0, or -1 when the close failed.
int sfclose(byte_stream* stream);

// Refills an exhausted stream and delivers its next byte, or -1 with the end-of-file or error indication set.
int sfrefill(byte_stream* stream);

// The next byte (0-255), or -1 when the input is exhausted or failed.
inline int sfgetc(byte_stream* stream) {
    return stream->next < stream->end ? *stream->next++ : sfrefill(stream);
}
inline bool sfeof(const byte_stream* stream) {
    return stream->at_eof;
}
inline bool sferror(const byte_stream* stream) {
    return stream->has_error;
}

// Moves to an absolute position and clears both indications; the new position, or -1 on failure.
std::int64_t sfseek(byte_stream* stream, std::int64_t position);
// The position of the next byte to be delivered, counted from where the stream began.
inline std::int64_t sftell(const byte_stream* stream) {
    return stream->base_position + (stream->next - stream->base);
}

// Copies the next count bytes into out, or as many as remain; returns how many. Those at hand go at once, a
// block or buffer at a time.
std::size_t sfread(byte_stream* stream, unsigned char* out, std::size_t count);

// Takes the next count bytes at once and returns them in place, valid until the next call on the stream;
// null when fewer than count bytes remain, in which case nothing is taken and byte reads deliver the rest.
const unsigned char* sfreserve(byte_stream* stream, std::size_t count);

// Standard output: trace records are assembled in place in a buffer of the program's own and go out in
// writes of at least 1 MiB (a record at most stdout_reserve_limit bytes), but for the flushes that come
// before diagnostics (see set_output_flush) and the last one. A failed write ends the run
// through syserr with exit status 1, wherever it happens: in the buffer's own write, at the end of the
// run, or in the flush a diagnostic makes first.
inline constexpr std::size_t stdout_reserve_limit = 1 << 20;
void sfstdout_setup();  // makes the diagnostics flush this buffer first; call before any message
// What standard output carries, as the message of a failed write names it: "trace records" unless a run
// says otherwise.
void sfstdout_carries(const char* what);
// Room for size bytes at the end of the buffer, valid until the next reserve; nothing goes out until it
// is committed.
unsigned char* sfreserve_stdout(std::size_t size);
// The first size bytes of the room last reserved join the output.
void sfcommit_stdout(std::size_t size);
// Writes out everything committed.
void sfsync_stdout();
