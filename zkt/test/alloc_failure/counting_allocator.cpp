// Replacement global allocation functions: malloc and free underneath (so that the sanitizers'
// own malloc still sees every block), a count of live blocks, and an optional injected failure.

#include "counting_allocator.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The test runs on one thread; plain counters are enough.
bool armed = false;
bool fired = false;
std::uint64_t fail_at = 0;
std::uint64_t counted = 0;
std::uint64_t live = 0;

// True when this allocation is the one to fail.
bool inject() noexcept {
    if (!armed) return false;
    ++counted;
    if (fail_at != 0 && counted == fail_at) {
        fired = true;
        return true;
    }
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (inject()) throw std::bad_alloc();
    if (size == 0) size = 1;
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else if (posix_memalign(&block, alignment, size) != 0) {
        block = nullptr;
    }
    if (block == nullptr) throw std::bad_alloc();
    ++live;
    return block;
}

void* allocate_nothrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    --live;
    std::free(block);
}

}  // namespace

namespace zkt::testing {

void arm_allocation_failure(std::uint64_t k) noexcept {
    counted = 0;
    fired = false;
    fail_at = k;
    armed = true;
}

std::uint64_t disarm_allocation_failure() noexcept {
    armed = false;
    return counted;
}

bool allocation_failure_fired() noexcept { return fired; }

std::uint64_t live_allocations() noexcept { return live; }

}  // namespace zkt::testing

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
