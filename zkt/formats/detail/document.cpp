#include <zkt/formats/detail/document.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zkt::formats::detail {
namespace {

FormatError file_error(const std::filesystem::path& path, std::string message) {
    FormatError error;
    error.kind = ErrorKind::file;
    error.file = path.string();
    error.message = std::move(message);
    return error;
}

std::string too_large(std::uint64_t limit) {
    return "document is larger than the " + std::to_string(limit) + "-byte limit";
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::unique_ptr<char[]> padded_buffer(std::size_t size) {
    auto buffer = std::make_unique_for_overwrite<char[]>(size + Document::padding);
    std::memset(buffer.get() + size, 0, Document::padding);
    return buffer;
}

}  // namespace

std::uint64_t document_limit(const ReadLimits& limits) noexcept {
    constexpr std::uint64_t parser_limit = 0xFFFFFFFFULL;
    return limits.max_document_bytes < parser_limit ? limits.max_document_bytes : parser_limit;
}

FormatResult<Document> Document::read_file(const std::filesystem::path& path, const ReadLimits& limits) {
    const std::uint64_t limit = document_limit(limits);
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        return file_error(path, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        return file_error(path, std::string("cannot read: ") + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return file_error(path, "cannot read: is a directory");
    }
    Document document;
    if (S_ISREG(status.st_mode)) {
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (size > limit) {
            return file_error(path, too_large(limit));
        }
        document.capacity_ = static_cast<std::size_t>(size);
        document.bytes_ = padded_buffer(document.capacity_);
    }
    // Read to the end. A full buffer is probed for one more byte before it grows, so a regular
    // file is read into exactly its size; a pipe, or a file that grows meanwhile, grows it.
    std::size_t size = 0;
    for (;;) {
        if (size == document.capacity_) {
            char probe = 0;
            const ssize_t more = ::read(file.fd, &probe, 1);
            if (more < 0 && errno == EINTR) {
                continue;
            }
            if (more < 0) {
                return file_error(path, std::string("cannot read: ") + std::strerror(errno));
            }
            if (more == 0) {
                break;
            }
            if (size >= limit) {
                return file_error(path, too_large(limit));
            }
            const std::size_t grown = static_cast<std::size_t>(
                std::min<std::uint64_t>(limit, std::max<std::uint64_t>(65536, 2 * static_cast<std::uint64_t>(size))));
            auto bigger = padded_buffer(grown);
            if (size != 0) {
                std::memcpy(bigger.get(), document.bytes_.get(), size);
            }
            document.bytes_ = std::move(bigger);
            document.capacity_ = grown;
            document.bytes_[size++] = probe;
            continue;
        }
        const ssize_t got = ::read(file.fd, document.bytes_.get() + size, document.capacity_ - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return file_error(path, std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (!document.bytes_) {
        document.bytes_ = padded_buffer(0);
    }
    document.size_ = size;
    std::memset(document.bytes_.get() + size, 0, Document::padding);
    return document;
}

FormatResult<Document> Document::copy_of(std::string_view bytes, const ReadLimits& limits) {
    const std::uint64_t limit = document_limit(limits);
    if (bytes.size() > limit) {
        FormatError error;
        error.kind = ErrorKind::file;
        error.message = too_large(limit);
        return error;
    }
    Document document;
    document.bytes_ = padded_buffer(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(document.bytes_.get(), bytes.data(), bytes.size());
    }
    document.size_ = bytes.size();
    document.capacity_ = bytes.size();
    return document;
}

TextPosition position_of(std::string_view text, std::size_t offset) noexcept {
    if (offset > text.size()) {
        offset = text.size();
    }
    TextPosition position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    return position;
}

}  // namespace zkt::formats::detail
