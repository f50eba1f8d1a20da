#pragma once

// A JSON document held in memory with the zero padding the parser reads past its end, loaded
// from a file or copied from bytes, within the reader's size limit.

#include <zkt/formats/error.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zkt::formats::detail {

class Document {
public:
    // Bytes past the end that the parser may read; they are zero.
    static constexpr std::size_t padding = 64;

    Document() = default;

    // Reads a whole file (a regular file, a pipe or a device), refusing directories and
    // documents over the limit. Errors are of kind `file` and name the file.
    static FormatResult<Document> read_file(const std::filesystem::path& path, const ReadLimits& limits);

    // The same into this document, replacing its text: its buffer is kept when the file fits,
    // so that reading files of one size one after another allocates nothing. On an error the
    // document is empty (its buffer kept).
    std::optional<FormatError> load_file(const std::filesystem::path& path, const ReadLimits& limits);

    // Copies bytes held elsewhere; refuses more than the limit.
    static FormatResult<Document> copy_of(std::string_view bytes, const ReadLimits& limits);

    // Room for exactly `size` bytes, which the caller writes through bytes() before reading.
    static Document of_size(std::size_t size);

    // The document's text, after a UTF-8 byte order mark if the bytes begin with one (editors
    // write one; positions count from after it, as editors show them).
    const char* data() const noexcept { return bytes_.data() + start_; }
    char* bytes() noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return size_; }
    std::string_view text() const noexcept { return {data(), size_}; }
    // The bytes the buffer holds, kept for the next load_file.
    std::size_t capacity() const noexcept { return bytes_.capacity(); }

    // Gives the memory back now, leaving an empty document: a large one on up to `threads`
    // threads (0: as many as the machine has, at most 8).
    void release(unsigned threads) noexcept;

    // Gives back the memory of the whole pages that `range` (a stretch of the text) covers, once
    // it has been read for good: those bytes then read as zeros. Only a mapped document has pages
    // to give; given_back() says whether any may have been. give_back_pages does not note it, so
    // that other threads may call it on disjoint stretches once the owner has called
    // note_given_back.
    void give_back(std::string_view range) noexcept;
    void give_back_pages(std::string_view range) const noexcept;
    void note_given_back() noexcept { given_back_ = bytes_.mapped() != 0 || given_back_; }
    bool given_back() const noexcept { return given_back_; }

private:
    // Room for `capacity` bytes and the padding, zeroed past the end; large buffers are mapped.
    class Buffer {
    public:
        Buffer() = default;
        explicit Buffer(std::size_t capacity);
        Buffer(Buffer&& other) noexcept;
        Buffer& operator=(Buffer&& other) noexcept;
        ~Buffer();
        char* data() const noexcept { return data_; }
        std::size_t capacity() const noexcept { return capacity_; }
        std::size_t mapped() const noexcept { return mapped_; }

    private:
        char* data_ = nullptr;
        std::size_t capacity_ = 0;
        std::size_t mapped_ = 0;  // bytes mapped, 0 when allocated with new[]
    };

    // Passes over a byte order mark at the start.
    void skip_byte_order_mark() noexcept;

    Buffer bytes_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    bool given_back_ = false;
};

// An error of kind `file` naming the file.
FormatError file_error(const std::filesystem::path& path, std::string message);

// The largest document the parser handles.
std::uint64_t document_limit(const ReadLimits& limits) noexcept;

// 1-based line and byte column of `offset` in `text`.
struct TextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};
TextPosition position_of(std::string_view text, std::size_t offset) noexcept;

}  // namespace zkt::formats::detail
