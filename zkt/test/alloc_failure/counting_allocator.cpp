// Replacement global allocation functions: malloc and free underneath, a count of live blocks,
// and an optional injected failure. Where the sanitizers do not own malloc (ZKT_HOOK_C_ALLOCATIONS)
// the C allocation functions themselves are replaced too, so the count and the injected failure
// cover malloc, calloc, realloc and the aligned allocations of the library and its dependencies,
// and operator new is counted once, through malloc. Otherwise only operator new is counted, over
// the sanitizers' malloc.

#include "counting_allocator.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifndef ZKT_HOOK_C_ALLOCATIONS
#define ZKT_HOOK_C_ALLOCATIONS 0
#endif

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

}  // namespace

#if ZKT_HOOK_C_ALLOCATIONS
namespace zkt::testing::c_hooks {
bool fail_allocation() noexcept { return inject(); }
void allocated(void*) noexcept { ++live; }
void released(void*) noexcept { --live; }
}  // namespace zkt::testing::c_hooks
#include "c_allocation_hooks.hpp"
#endif

namespace {

// With the C functions replaced, malloc and free below do the counting.
constexpr bool new_counts_itself = !ZKT_HOOK_C_ALLOCATIONS;

void* allocate(std::size_t size, std::size_t alignment) {
    if (new_counts_itself && inject()) throw std::bad_alloc();
    if (size == 0) size = 1;
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else if (posix_memalign(&block, alignment, size) != 0) {
        block = nullptr;
    }
    if (block == nullptr) throw std::bad_alloc();
    if (new_counts_itself) ++live;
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
    if (new_counts_itself) --live;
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
