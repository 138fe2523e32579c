// A file read ahead on a thread of its own.
#include "python/read_ahead.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Keeps a ring of chunks filled from a descriptor by a thread of its own, while take copies the
// bytes out in order for one caller at a time. filled counts the chunks published and emptied
// those given back; each side sleeps on the other's count. A chunk shorter than chunk_bytes ends
// the stream.
read_ahead::read_ahead(int fd)
    : fd(fd), ring(new unsigned char[chunk_count * chunk_bytes]), thread([this] { fill(); }) {}

read_ahead::~read_ahead() {
    stop = true;
    emptied.fetch_add(1);  // wakes a thread that waits for room
    emptied.notify_all();
    thread.join();
    close(fd);
}

void read_ahead::fill() {
    for (std::uint32_t next = 0;; ++next) {
        for (std::uint32_t given_back = emptied.load(); next - given_back == chunk_count;
             given_back = emptied.load()) {
            if (stop) return;
            emptied.wait(given_back);
        }
        // The destructor's extra count ends the wait above as a freed chunk would; without this
        // check another read would start and hold up the join.
        if (stop) return;
        chunk& into = chunks[next % chunk_count];
        unsigned char* const bytes = ring.get() + next % chunk_count * chunk_bytes;
        into = {};
        while (into.length < chunk_bytes) {
            const ssize_t got = read(fd, bytes + into.length, chunk_bytes - into.length);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) into.error = errno;
            if (got <= 0) break;
            into.length += static_cast<std::size_t>(got);
        }
        // Published only once bytes, length and error are written, since take reads them as soon
        // as the count moves.
        filled.store(next + 1);
        filled.notify_one();
        if (into.length < chunk_bytes) return;  // the end of the file, or a failed read
    }
}

ssize_t read_ahead::take(void* context, void* buffer, std::size_t count) {
    auto& ahead = *static_cast<read_ahead*>(context);
    const std::uint32_t current = ahead.emptied.load();
    for (std::uint32_t ready = ahead.filled.load(); ready == current; ready = ahead.filled.load())
        ahead.filled.wait(ready);
    const chunk& from = ahead.chunks[current % chunk_count];
    // A short chunk is not given back, so later calls end here again with the same result, after
    // the bytes that preceded an error.
    if (ahead.offset == from.length) {  // a short chunk, used up: the last
        errno = from.error;
        return from.error != 0 ? -1 : 0;
    }
    const std::size_t length = std::min(count, from.length - ahead.offset);
    std::memcpy(buffer, ahead.ring.get() + current % chunk_count * chunk_bytes + ahead.offset, length);
    ahead.offset += length;
    if (ahead.offset == chunk_bytes) {
        ahead.offset = 0;
        ahead.emptied.store(current + 1);
        ahead.emptied.notify_one();
    }
    return static_cast<ssize_t>(length);
}
