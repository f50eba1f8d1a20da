#pragma once

// A reusable text buffer for residual and diagnostic names. Names of ordinary problems fit
// the inline storage, so building one costs no allocation; longer names move to the heap.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zkt::verification {

class NameBuffer {
public:
    static constexpr std::size_t inline_capacity = 160;

    NameBuffer() = default;
    NameBuffer(const NameBuffer&) = delete;
    NameBuffer& operator=(const NameBuffer&) = delete;

    std::string_view view() const noexcept {
        return on_heap_ ? std::string_view(heap_) : std::string_view(inline_.data(), size_);
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    std::size_t size() const noexcept { return on_heap_ ? heap_.size() : size_; }

    // Cuts the text back to its first `length` characters (no effect when it is shorter).
    void truncate(std::size_t length) noexcept {
        if (on_heap_) {
            if (length < heap_.size()) {
                heap_.resize(length);
            }
        } else if (length < size_) {
            size_ = length;
        }
    }

    // `text` must not point into this buffer.
    NameBuffer& assign(std::string_view text) {
        truncate(0);
        return append(text);
    }

    // `text` must not point into this buffer.
    NameBuffer& append(std::string_view text) {
        // The inline case is kept small so that it is inlined where names are built; a literal
        // suffix then costs a few moves.
        if (!on_heap_ && text.size() <= inline_capacity - size_) {
            std::memcpy(inline_.data() + size_, text.data(), text.size());
            size_ += text.size();
            return *this;
        }
        return append_beyond_inline(text);
    }

    // Appends "[index]", the index in decimal without leading zeros. Most indices are one
    // digit; that case is small enough to be inlined where names are built.
    NameBuffer& append_index(std::uint64_t index) {
        if (index < 10 && !on_heap_ && inline_capacity - size_ >= 3) {
            char* out = inline_.data() + size_;
            out[0] = '[';
            out[1] = static_cast<char>('0' + index);
            out[2] = ']';
            size_ += 3;
            return *this;
        }
        return append_any_index(index);
    }

private:
    static constexpr std::size_t widest_index = 22;  // "[" + 20 digits + "]"

    // The rare cases, out of line so that the common ones stay small: the text moves to (or
    // already lives on) the heap, or an index of several digits is converted.
    [[gnu::noinline]] NameBuffer& append_beyond_inline(std::string_view text) {
        if (on_heap_) {
            heap_.append(text);
        } else {
            heap_.reserve(size_ + text.size());
            heap_.assign(inline_.data(), size_);
            heap_.append(text);
            on_heap_ = true;
        }
        return *this;
    }

    [[gnu::noinline]] NameBuffer& append_any_index(std::uint64_t index) {
        if (!on_heap_ && inline_capacity - size_ >= widest_index) {
            char* out = inline_.data() + size_;
            *out++ = '[';
            out = std::to_chars(out, out + 20, index).ptr;
            *out++ = ']';
            size_ = static_cast<std::size_t>(out - inline_.data());
            return *this;
        }
        char digits[widest_index];
        digits[0] = '[';
        char* end = std::to_chars(digits + 1, digits + widest_index - 1, index).ptr;
        *end++ = ']';
        return append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }

    std::array<char, inline_capacity> inline_;  // only the first size_ characters are ever read
    std::size_t size_ = 0;
    bool on_heap_ = false;
    std::string heap_;
};

}  // namespace zkt::verification
