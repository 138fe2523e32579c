// alloc: the blocks of multi-dimensional arrays. The typed wiring of their row pointers is in par.hpp.
#include <algorithm>
#include <cerrno>

#include "par/par.hpp"

namespace par_detail {

// Top block first: block k (k < dims - 1) holds nN * ... * n(dims-k) pointers, the data block all the
// elements. Every size is checked against size_t overflow, so no block is ever smaller than its array.
bool alloc_blocks(const std::size_t* n, std::size_t dims, std::size_t size, void** blocks,
                  std::size_t* rows) {
    std::size_t elements = 1;
    for (std::size_t k = 0; k < dims; ++k) {
        const bool data = k + 1 == dims;
        bool fits = !__builtin_mul_overflow(elements, n[dims - 1 - k], &elements);
        // A pointer level keeps at least one pointer, the address of the next level's block.
        if (!data) rows[k] = std::max<std::size_t>(elements, 1);
        std::size_t bytes = 0;
        fits =
            fits && !__builtin_mul_overflow(data ? elements : rows[k], data ? size : sizeof(void*), &bytes);
        blocks[k] = fits ? std::malloc(std::max<std::size_t>(bytes, 1)) : nullptr;
        if (!blocks[k]) {
            while (k > 0) std::free(blocks[--k]);
            errno = ENOMEM;
            return false;
        }
    }
    return true;
}

}  // namespace par_detail

void* realloc1(void* block, size_t n1, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(n1, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::realloc(block, std::max<size_t>(bytes, 1));
}
