// A regular file read ahead of the converter on a thread of its own: the system's copy of the file's
// bytes, as long as the decoding of them, then runs beside it instead of before it. The thread reads
// into a ring of chunks small enough to stay in the processor's cache, the converter takes them through
// an input_reader, and the thread waits while the ring is full.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "io/stream.hpp"

class read_ahead {
  public:
    // Takes over fd (closed with the read_ahead) and starts reading it; throws std::system_error when the
    // thread cannot start, or std::bad_alloc, and then leaves fd to the caller.
    explicit read_ahead(int fd);
    ~read_ahead();  // stops the thread, waits for its read to end, and closes fd
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // Reads the file's bytes in order, as read(2) would: 0 at its end, -1 with the errno of a failed read.
    const input_reader reader{take, this, -1, 0};

  private:
    static constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
    static constexpr std::uint32_t chunk_count = 8;

    // What the thread read into a chunk: short of chunk_bytes only at the end of the file or at a failure.
    struct chunk {
        std::size_t length = 0;
        int error = 0;
    };

    static ssize_t take(void* context, void* buffer, std::size_t count);
    void fill();

    int fd;
    std::unique_ptr<unsigned char[]> ring;
    chunk chunks[chunk_count];
    // Chunks filled by the thread and given back by the reader, counted from the start (modulo 2^32).
    std::atomic<std::uint32_t> filled = 0;
    std::atomic<std::uint32_t> emptied = 0;
    std::atomic<bool> stop = false;
    std::size_t offset = 0;  // the reader's: its next byte in chunk `emptied`
    std::thread thread;      // last: started once the rest is set
};
