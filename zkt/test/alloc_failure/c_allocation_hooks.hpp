#pragma once

// Replacement C allocation functions over glibc's own (__libc_malloc and friends), so that every
// C allocation of the process passes one gate: malloc, calloc, realloc, posix_memalign,
// aligned_alloc and memalign (valloc and pvalloc are left alone). libstdc++'s operator new
// reaches them through malloc. Include this in exactly one source file of an executable or a
// preloaded library, and define there the three functions declared below. Not for builds whose
// sanitizers own malloc.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <malloc.h>

namespace zkt::testing::c_hooks {

bool fail_allocation() noexcept;       // called once per allocation; true makes it fail
void allocated(void* block) noexcept;  // a block was handed out
void released(void* block) noexcept;   // a block handed out was given back (never null)

namespace detail {

inline void* handed_out(void* block) noexcept {
    if (block != nullptr) allocated(block);
    return block;
}

inline void* refused() noexcept {
    errno = ENOMEM;
    return nullptr;
}

inline bool valid_alignment(std::size_t alignment) noexcept {
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

}  // namespace detail
}  // namespace zkt::testing::c_hooks

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
    using namespace zkt::testing::c_hooks;
    if (fail_allocation()) return detail::refused();
    return detail::handed_out(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    using namespace zkt::testing::c_hooks;
    if (fail_allocation()) return detail::refused();
    return detail::handed_out(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
    using namespace zkt::testing::c_hooks;
    if (block == nullptr) return malloc(size);
    if (size == 0) {  // glibc frees the block and answers null
        released(block);
        return __libc_realloc(block, 0);
    }
    if (fail_allocation()) return detail::refused();  // the block stays as it was
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr) {
        released(block);
        allocated(moved);
    }
    return moved;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    using namespace zkt::testing::c_hooks;
    if (!detail::valid_alignment(alignment)) return EINVAL;
    if (fail_allocation()) return ENOMEM;
    void* block = detail::handed_out(__libc_memalign(alignment, size));
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    using namespace zkt::testing::c_hooks;
    if (fail_allocation()) return detail::refused();
    return detail::handed_out(__libc_memalign(alignment, size));
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    using namespace zkt::testing::c_hooks;
    if (fail_allocation()) return detail::refused();
    return detail::handed_out(__libc_memalign(alignment, size));
}

void free(void* block) noexcept {
    if (block == nullptr) return;
    zkt::testing::c_hooks::released(block);
    __libc_free(block);
}

}  // extern "C"
