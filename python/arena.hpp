// Memory for the arrays that a read hands to Python. A gigabyte of samples in memory fresh from malloc
// costs a page fault for every 4 KiB (a quarter of a million, more than the decoding takes); so arrays are
// carved one after another out of segments mapped at once, the large ones asked to be backed by huge pages
// as NumPy asks for its own large arrays. Each array keeps its segment mapped for as long as it lives.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

struct arena_segment {
    unsigned char* base = nullptr;
    std::size_t size = 0;

    explicit arena_segment(std::size_t bytes);  // throws std::bad_alloc when the map fails
    ~arena_segment();
    arena_segment(const arena_segment&) = delete;
    arena_segment& operator=(const arena_segment&) = delete;
};

// Bytes of an arena: where they start, and the segment that holds them.
struct arena_bytes {
    unsigned char* data = nullptr;
    std::shared_ptr<arena_segment> segment;
};

// Segments grow with what is asked for (each at least twice the last, up to 256 MiB, or one array's size),
// so that a small read maps little and a large one few times.
class arena {
  public:
    // `bytes` at a 64-byte boundary after the bytes taken last.
    arena_bytes take(std::size_t bytes);
    // Gives the bytes from `end` to `taken_end` back to the next take, when they end the bytes taken last.
    void give_back(const unsigned char* end, const unsigned char* taken_end);

  private:
    std::shared_ptr<arena_segment> current;
    std::size_t used = 0;
};

// An array of T that grows in an arena, without the zero fill of a vector: every element is written
// before it is read.
template <class T>
struct arena_array {
    T* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::shared_ptr<arena_segment> segment;

    // Room for count more elements after size, at least `hint` in all; the first `kept` elements after
    // size (of a trace being read) stay when the array moves.
    T* room(arena& memory, std::size_t count, std::size_t hint = 0, std::size_t kept = 0) {
        if (capacity - size < count) {
            std::size_t grown = size + count;
            if (grown < 2 * capacity) grown = 2 * capacity;
            if (grown < hint) grown = hint;
            arena_bytes taken = memory.take(grown * sizeof(T));
            if (size + kept > 0) std::memcpy(taken.data, data, (size + kept) * sizeof(T));
            data = reinterpret_cast<T*>(taken.data);
            segment = std::move(taken.segment);
            capacity = grown;
        }
        return data + size;
    }

    // The array is whole: the room it holds past its size goes to the next array of the arena.
    void finish(arena& memory) {
        if (!data) return;
        memory.give_back(reinterpret_cast<const unsigned char*>(data + size),
                         reinterpret_cast<const unsigned char*>(data + capacity));
        capacity = size;
    }
};
