// Segments of memory for the arrays of a read.
#include "python/arena.hpp"

#include <algorithm>

#include "io/memory_blocks.hpp"

namespace {

constexpr std::size_t alignment = 64;
constexpr std::size_t first_segment_bytes = std::size_t{1} << 20;
constexpr std::size_t largest_segment_bytes = std::size_t{256} << 20;

}  // namespace

arena_segment::arena_segment(std::size_t bytes)
    : base(static_cast<unsigned char*>(map_block(bytes))), size(bytes) {}

arena_segment::~arena_segment() {
    unmap_block(base, size);
}

arena_bytes arena::take(std::size_t bytes) {
    const std::size_t start = (used + alignment - 1) / alignment * alignment;
    // Rounding can carry start past the segment's end, so that is tested first; otherwise the
    // subtraction would wrap.
    if (!current || start > current->size || bytes > current->size - start) {
        const std::size_t last = current ? current->size : first_segment_bytes / 2;
        const std::size_t wanted = std::max(std::min(2 * last, largest_segment_bytes), bytes);
        // The previous segment stays mapped while any array still shares it.
        current = std::make_shared<arena_segment>(std::max<std::size_t>(wanted, 1));
        used = 0;
        // The new segment has room for bytes from offset 0, so the second call goes no deeper.
        return take(bytes);
    }
    used = start + bytes;
    return {current->base + start, current};
}

void arena::give_back(const unsigned char* end, const unsigned char* taken_end) {
    // Takes effect just for the latest take; once another has followed, used stays as it is.
    if (current && taken_end == current->base + used && end >= current->base) used = end - current->base;
}
