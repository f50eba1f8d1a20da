#pragma once

// A reusable text buffer for residual and diagnostic names. Names of ordinary problems fit
// the inline storage, so building one costs no allocation; longer names move to the heap.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace zkt::verification {

// Copies `length` bytes; texts of up to 32 bytes (every ordinary name) take a few fixed-size
// moves in place of a library call.
inline void copy_bytes(char* out, const char* in, std::size_t length) noexcept {
    if (length >= 16 && length <= 32) {
        // Two overlapping 16-byte moves cover the text.
        std::memcpy(out, in, 16);
        std::memcpy(out + length - 16, in + length - 16, 16);
    } else if (length >= 8 && length < 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + length - 8, in + length - 8, 8);
    } else if (length >= 4 && length < 8) {
        std::memcpy(out, in, 4);
        std::memcpy(out + length - 4, in + length - 4, 4);
    } else if (length != 0) {
        std::memcpy(out, in, length);
    }
}

// Makes `to` hold `text`, reusing its storage: once a reused result's string has held a text
// of this length, copying another costs no allocation. `text` must not point into `to`.
inline void copy_text(std::string& to, std::string_view text) {
    if (to.size() != text.size()) {
        to.assign(text);  // in place when the capacity suffices; a fresh string is allocated exactly once
        return;
    }
    copy_bytes(to.data(), text.data(), text.size());
}

class NameBuffer {
public:
    static constexpr std::size_t inline_capacity = 160;

    NameBuffer() = default;
    NameBuffer(const NameBuffer&) = delete;
    NameBuffer& operator=(const NameBuffer&) = delete;

    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    std::size_t size() const noexcept { return size_; }

    // Cuts the text back to its first `length` characters (no effect when it is shorter).
    void truncate(std::size_t length) noexcept { size_ = length < size_ ? length : size_; }

    // `text` must not point into this buffer.
    NameBuffer& assign(std::string_view text) {
        size_ = 0;
        return append(text);
    }

    // `text` must not point into this buffer.
    NameBuffer& append(std::string_view text) {
        reserve_more(text.size());
        copy_bytes(data_ + size_, text.data(), text.size());
        size_ += text.size();
        return *this;
    }

    // Appends "[index]", the index in decimal without leading zeros. Most indices are one
    // digit; that case is a few stores.
    NameBuffer& append_index(std::uint64_t index) {
        reserve_more(widest_index);
        char* out = data_ + size_;
        *out++ = '[';
        if (index < 10) {
            *out++ = static_cast<char>('0' + index);
        } else {
            out = std::to_chars(out, out + 20, index).ptr;
        }
        *out++ = ']';
        size_ = static_cast<std::size_t>(out - data_);
        return *this;
    }

private:
    static constexpr std::size_t widest_index = 22;  // "[" + 20 digits + "]"

    void reserve_more(std::size_t extra) {
        if (extra > capacity_ - size_) {
            grow(extra);
        }
    }

    // Names of ordinary problems never get here: a longer text moves to the heap.
    [[gnu::noinline]] void grow(std::size_t extra) {
        const std::size_t needed = size_ + extra;
        std::size_t capacity = capacity_ * 2;
        capacity = capacity < needed ? needed : capacity;
        std::unique_ptr<char[]> larger(new char[capacity]);
        std::memcpy(larger.get(), data_, size_);
        heap_ = std::move(larger);
        data_ = heap_.get();
        capacity_ = capacity;
    }

    std::array<char, inline_capacity> inline_;  // only the first size_ characters are ever read
    char* data_ = inline_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = inline_capacity;
    std::unique_ptr<char[]> heap_;
};

}  // namespace zkt::verification
