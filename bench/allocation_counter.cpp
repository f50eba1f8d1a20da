/*
 * Replaces the global operator new and operator delete so that heap traffic can be counted while
 * an AllocationWindow is open. The throwing forms of new go to allocate or allocate_aligned, the
 * nothrow forms wrap those two in allocate_nothrow, and every form of delete ends in release. The
 * shared state is one process-wide flag and two running totals: a window records the totals,
 * raises the flag and later reports the growth. Requests from other threads during a window are
 * counted too.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocation_count{0};
std::atomic<std::uint64_t> release_count{0};

// Runs once per request, ahead of the retry loops, so a request that calls the new handler several
// times still counts as one, and a request that ends in bad_alloc counts as well.
void note_allocation() noexcept {
    if (counting.load(std::memory_order_relaxed)) {
        allocation_count.fetch_add(1, std::memory_order_relaxed);
    }
}

void release(void* p) noexcept {
    // Deleting null is legal and frees nothing, so it is left out of the count.
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        release_count.fetch_add(1, std::memory_order_relaxed);
    }
    // free accepts blocks from malloc and from aligned_alloc alike, which lets one function serve
    // the plain and the aligned deletes.
    std::free(p);
}

void* allocate(std::size_t size) {
    note_allocation();
    for (;;) {
        // malloc may answer a zero-byte request with null, which would look like exhaustion here,
        // so zero is asked for as one byte.
        if (void* p = std::malloc(size != 0 ? size : 1)) {
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        // A handler that returns is taken to have freed something, so the loop tries again; it can
        // also leave by throwing. The handler is fetched anew on each failure because it may have
        // installed another.
        handler();
    }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    note_allocation();
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
    for (;;) {
        // Size 20 at alignment 16 rounds to 35 / 16 * 16 = 32. Size 0 rounds to 0 and is raised to
        // one alignment unit.
        if (void* p = std::aligned_alloc(align, rounded != 0 ? rounded : align)) {
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

template <class Allocate>
void* allocate_nothrow(Allocate&& allocate_fn) noexcept {
    try {
        return allocate_fn();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

namespace zkt::bench {

AllocationWindow::AllocationWindow() noexcept
    : allocations_start_(allocation_count.load(std::memory_order_relaxed)),
      releases_start_(release_count.load(std::memory_order_relaxed)) {
    // The totals are never reset, so the start values are read before counting begins: with 40 at
    // the start and 43 later, allocations() gives 3.
    counting.store(true, std::memory_order_relaxed);
}

AllocationWindow::~AllocationWindow() { counting.store(false, std::memory_order_relaxed); }

std::uint64_t AllocationWindow::allocations() const noexcept {
    return allocation_count.load(std::memory_order_relaxed) - allocations_start_;
}

std::uint64_t AllocationWindow::releases() const noexcept {
    return release_count.load(std::memory_order_relaxed) - releases_start_;
}

}  // namespace zkt::bench

// The replaceable global allocation functions.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_nothrow([&] { return allocate_aligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_nothrow([&] { return allocate_aligned(size, alignment); });
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
