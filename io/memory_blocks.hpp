// Large blocks of memory mapped at once and asked to be backed by huge pages, as NumPy asks for its own
// large arrays: memory fresh from malloc costs a page fault for every 4 KiB of it, more than filling it with
// what it is for, and a huge page costs one for 2 MiB.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

// Below this a block would mostly hold unused bytes of its huge pages.
inline constexpr std::size_t huge_page_threshold = std::size_t{4} << 20;

// The pages a large block asks for. Huge ones, but for a block that many threads fill at once in
// neighbouring parts: threads that fault in one huge page at once all wait while it is cleared (and, to
// make one, memory compacted) whole, where small pages are cleared by each thread for itself.
enum class block_pages { huge, small };

// `bytes` mapped, asked for huge pages from huge_page_threshold on unless `pages` says small; throws
// std::bad_alloc when the map fails.
void* map_block(std::size_t bytes, block_pages pages = block_pages::huge);
void unmap_block(void* block, std::size_t bytes);

// An allocator for vectors of plain values that their writers fill: a vector grows without writing its new
// elements (the objects of an aggregate of plain values are created by the allocation itself), and a large
// one is a mapped block, so that its memory is first touched where it is filled, on the thread that fills
// it, a huge page at a time.
template <typename T, block_pages pages = block_pages::huge>
struct unwritten_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = unwritten_allocator<U, pages>;
    };
    unwritten_allocator() = default;
    template <typename U>
    unwritten_allocator(const unwritten_allocator<U, pages>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n * sizeof(T) < huge_page_threshold) return std::allocator<T>::allocate(n);
        return static_cast<T*>(map_block(n * sizeof(T), pages));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < huge_page_threshold) return std::allocator<T>::deallocate(p, n);
        unmap_block(p, n * sizeof(T));
    }
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
