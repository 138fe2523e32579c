// Segments of memory for the arrays of a read.
#include "python/arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace {

constexpr std::size_t alignment = 64;
constexpr std::size_t first_segment_bytes = std::size_t{1} << 20;
constexpr std::size_t largest_segment_bytes = std::size_t{256} << 20;
// NumPy's threshold for asking for huge pages: below it, one would mostly hold unused bytes.
constexpr std::size_t huge_page_threshold = std::size_t{4} << 20;

}  // namespace

arena_segment::arena_segment(std::size_t bytes) : size(bytes) {
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    base = static_cast<unsigned char*>(map);
    if (bytes >= huge_page_threshold) madvise(map, bytes, MADV_HUGEPAGE);  // a hint: no harm when refused
}

arena_segment::~arena_segment() {
    munmap(base, size);
}

arena_bytes arena::take(std::size_t bytes) {
    const std::size_t start = (used + alignment - 1) / alignment * alignment;
    if (!current || start > current->size || bytes > current->size - start) {
        const std::size_t last = current ? current->size : first_segment_bytes / 2;
        const std::size_t wanted = std::max(std::min(2 * last, largest_segment_bytes), bytes);
        current = std::make_shared<arena_segment>(std::max<std::size_t>(wanted, 1));
        used = 0;
        return take(bytes);
    }
    used = start + bytes;
    return {current->base + start, current};
}

void arena::give_back(const unsigned char* end, const unsigned char* taken_end) {
    if (current && taken_end == current->base + used && end >= current->base) used = end - current->base;
}
