// Mapped blocks of memory.
#include "io/memory_blocks.hpp"

#include <sys/mman.h>

#include <new>

void* map_block(std::size_t bytes, block_pages pages) {
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    // A hint: no harm when refused.
    if (pages == block_pages::huge && bytes >= huge_page_threshold) madvise(map, bytes, MADV_HUGEPAGE);
    return map;
}

void unmap_block(void* block, std::size_t bytes) {
    munmap(block, bytes);
}
