/*
 * Holds a document's bytes in one buffer with zeroed padding behind them, loaded from a file, a
 * pipe or memory. load_file() sizes the buffer from the file and reads a large regular file in
 * parallel stretches; a serial loop then carries on to the end, so both ways share one limit check
 * and one ending. start_ and size_ mark the text within the buffer, past a byte order mark. Large
 * buffers are anonymous mappings, so give_back_pages() can drop pages already used; these read as
 * zeros afterwards, which is why note_given_back() comes first.
 */
#include <zkt/formats/detail/document.hpp>

#include <zkt/formats/detail/parallel.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace zkt::formats::detail {
namespace {

std::string too_large(std::uint64_t limit) {
    return "document is larger than the " + std::to_string(limit) + "-byte limit";
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // A negative value means nothing was opened, so there is nothing to close.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Buffers from this capacity up are mapped, smaller ones come from the heap. Only mapped ones can
// give pages back.
constexpr std::size_t mapped_from = std::size_t{1} << 20;
// Files this large are read by several threads, each its own stretch (the copy out of the page
// cache, and the first touch of each new page, are most of the cost).
constexpr std::size_t parallel_from = std::size_t{16} << 20;
// Has to be a multiple of the page size, because release() passes the start of each stretch to
// madvise().
constexpr std::size_t stretch_bytes = std::size_t{8} << 20;

}  // namespace

// The padding comes on top of `capacity`, so the parser may read past a completely full buffer. On
// the heap only the padding is zeroed; the rest is undefined until it is filled.
Document::Buffer::Buffer(std::size_t capacity) : capacity_(capacity) {
    const std::size_t bytes = capacity + Document::padding;
    if (capacity >= mapped_from) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(mapped);
        // The length with padding, as munmap() needs it. Zero marks a heap buffer, which the
        // destructor frees with delete[] instead.
        mapped_ = bytes;
        return;  // mapped pages are zero
    }
    data_ = new char[bytes];
    std::memset(data_ + capacity, 0, Document::padding);
}

Document::Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Document::Buffer& Document::Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        // Takes over the present storage and frees it at the end of the block, by the right one of
        // the two ways.
        Buffer old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

Document::Buffer::~Buffer() {
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
}

FormatError file_error(const std::filesystem::path& path, std::string message) {
    FormatError error;
    error.kind = ErrorKind::file;
    error.file = path.string();
    error.message = std::move(message);
    return error;
}

// The caller's limit, but at most 4 GiB less one byte, whatever was asked for.
std::uint64_t document_limit(const ReadLimits& limits) noexcept {
    constexpr std::uint64_t parser_limit = 0xFFFFFFFFULL;
    return limits.max_document_bytes < parser_limit ? limits.max_document_bytes : parser_limit;
}

FormatResult<Document> Document::read_file(const std::filesystem::path& path, const ReadLimits& limits) {
    Document document;
    if (auto error = document.load_file(path, limits)) {
        return *std::move(error);
    }
    return document;
}

// Loads into this document and keeps its buffer where it is large enough, so that reading many
// files in turn need not allocate for each. On failure an error is returned and size_ stays 0.
std::optional<FormatError> Document::load_file(const std::filesystem::path& path, const ReadLimits& limits) {
    Document& document = *this;
    document.start_ = 0;
    document.size_ = 0;
    const std::uint64_t limit = document_limit(limits);
    if (document.bytes_.capacity() > limit) {
        document.bytes_ = Buffer();  // kept under a larger limit: a file may not grow into it
    }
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
    // Stays 0 for a pipe or device, whose size is not known beforehand; the serial loop then grows
    // the buffer as bytes arrive.
    std::size_t file_size = 0;
    if (S_ISREG(status.st_mode)) {
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (size > limit) {
            return file_error(path, too_large(limit));
        }
        file_size = static_cast<std::size_t>(size);
        if (document.bytes_.data() == nullptr) {
            document.bytes_ = Buffer(file_size);
        } else if (document.bytes_.capacity() < file_size) {
            // Room to spare, so that the files of a batch, a little larger one after another,
            // do not each take a new buffer.
            const std::uint64_t roomy = document.bytes_.capacity() + document.bytes_.capacity() / 4;
            // With a capacity of 1000, a file of 1100 bytes gets 1250 and one of 1300 gets exactly
            // 1300. The limit cannot make the buffer too small, as `size` was checked against it
            // above.
            document.bytes_ = Buffer(static_cast<std::size_t>(std::min(limit, std::max(roomy, size))));
        }
    }
    std::size_t size = 0;
    if (S_ISREG(status.st_mode) && file_size >= parallel_from && limits.threads != 1) {
        const std::size_t total = file_size;
        // Rounded up, so that the last stretch may be short: 20 MiB makes stretches of 8, 8 and 4.
        const std::size_t stretches = (total + stretch_bytes - 1) / stretch_bytes;
        std::atomic<int> failure{0};
        std::atomic<std::size_t> shortest{total};
        parallel_for(stretches, thread_count(limits.threads, stretches), [&](std::size_t i) {
            std::size_t at = i * stretch_bytes;
            const std::size_t end = std::min(total, at + stretch_bytes);
            while (at < end) {
                // pread() takes its own offset and leaves the descriptor's alone, so the threads
                // can share one descriptor. It may return less than asked, hence the loop.
                const ssize_t got = ::pread(file.fd, document.bytes_.data() + at, end - at, static_cast<off_t>(at));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    // errno belongs to the thread, so its value must be carried over to the
                    // caller.
                    failure.store(errno);
                    return;
                }
                if (got == 0) {  // the file shrank: keep what precedes the hole
                    std::size_t seen = shortest.load();
                    // Lowers `shortest` to `at` unless another thread has already set it lower; a
                    // failed exchange reloads `seen`. The smallest offset wins, since bytes behind
                    // a gap cannot be used.
                    while (at < seen && !shortest.compare_exchange_weak(seen, at)) {
                    }
                    return;
                }
                at += static_cast<std::size_t>(got);
            }
        });
        if (failure.load() != 0) {
            return file_error(path, std::string("cannot read: ") + std::strerror(failure.load()));
        }
        size = shortest.load();
        // The pread() calls did not move the file offset, so without this the loop below would
        // read the file from its start again.
        if (::lseek(file.fd, static_cast<off_t>(size), SEEK_SET) < 0) {
            return file_error(path, std::string("cannot read: ") + std::strerror(errno));
        }
    }
    // Read to the end. A full buffer is probed for one more byte before it grows, so a regular
    // file is read into exactly its size; a pipe, or a file that grows meanwhile, grows it.
    for (;;) {
        // A file of exactly the limit passes, because the probe finds its end; one byte more is
        // refused. The probe byte has left the stream, so it must be stored once the buffer has
        // grown.
        if (size == document.bytes_.capacity()) {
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
            // Doubles from 65536 up to the limit: with a limit of 100000, the steps are 65536 and
            // 100000. As `size` is below the limit here, the new buffer has room for at least the
            // probe byte.
            const std::size_t grown = static_cast<std::size_t>(
                std::min<std::uint64_t>(limit, std::max<std::uint64_t>(65536, 2 * static_cast<std::uint64_t>(size))));
            Buffer bigger(grown);
            if (size != 0) {
                std::memcpy(bigger.data(), document.bytes_.data(), size);
            }
            document.bytes_ = std::move(bigger);
            document.bytes_.data()[size++] = probe;
            continue;
        }
        const ssize_t got = ::read(file.fd, document.bytes_.data() + size, document.bytes_.capacity() - size);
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
    // An empty pipe gets here without a buffer; the padding needs one even for an empty text.
    if (document.bytes_.data() == nullptr) {
        document.bytes_ = Buffer(0);
    }
    document.size_ = size;
    // A kept buffer may hold an earlier document's bytes behind the new end, and they must not be
    // read as padding.
    std::memset(document.bytes_.data() + size, 0, Document::padding);
    document.skip_byte_order_mark();
    return std::nullopt;
}

FormatResult<Document> Document::copy_of(std::string_view bytes, const ReadLimits& limits) {
    const std::uint64_t limit = document_limit(limits);
    if (bytes.size() > limit) {
        FormatError error;
        error.kind = ErrorKind::file;
        error.message = too_large(limit);
        return error;
    }
    Document document = of_size(bytes.size());
    // An empty view may have a null pointer, which memcpy() must not be given even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(document.bytes(), bytes.data(), bytes.size());
    }
    document.skip_byte_order_mark();
    return document;
}

void Document::skip_byte_order_mark() noexcept {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    // The mark stays in the buffer and only the start of the text moves, by 3 bytes. substr()
    // shortens itself on a smaller text, which then does not match.
    if (text().substr(0, mark.size()) == mark) {
        start_ += mark.size();
        size_ -= mark.size();
    }
}

void Document::give_back(std::string_view range) noexcept {
    note_given_back();  // before: whatever madvise does, those pages are no longer trusted
    give_back_pages(range);
}

void Document::give_back_pages(std::string_view range) const noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(bytes_.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(range.data());
    // Heap buffers and ranges outside this buffer are left alone: dropping pages there would wipe
    // memory that belongs to something else.
    if (bytes_.mapped() == 0 || range.empty() || begin < first || begin + range.size() > first + bytes_.capacity()) {
        return;
    }
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards to whole pages, since bytes beside the range may still be needed. With pages
    // of 4096, a range from 5000 to 13000 gives back 8192 to 12288; a range that covers no whole
    // page gives back nothing.
    const std::uintptr_t from = (begin + page - 1) / page * page;
    const std::uintptr_t to = (begin + range.size()) / page * page;
    if (from >= to) {
        return;
    }
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void Document::release(unsigned threads) noexcept {
    const std::size_t mapped = bytes_.mapped();
    if (mapped >= parallel_from && threads != 1) {
        // Handing back the pages is most of the cost of unmapping a large buffer, and threads
        // can do it side by side (unmapping takes them one by one).
        char* data = bytes_.data();
        const std::size_t stretches = (mapped + stretch_bytes - 1) / stretch_bytes;
        try {
            parallel_for(stretches, thread_count(threads, stretches), [&](std::size_t i) {
                const std::size_t at = i * stretch_bytes;
                ::madvise(data + at, std::min(stretch_bytes, mapped - at), MADV_DONTNEED);
            });
        } catch (...) {  // no thread to spare: unmapping alone does it
        }
    }
    // Frees the storage, whether or not its pages were handed back above. With no pages left,
    // given_back_ can start afresh.
    bytes_ = Buffer();
    start_ = 0;
    size_ = 0;
    given_back_ = false;
}

// Gives a document of `size` bytes for the caller to fill; below the mapping size those bytes are
// not initialised, only the padding is.
Document Document::of_size(std::size_t size) {
    Document document;
    document.bytes_ = Buffer(size);
    document.size_ = size;
    return document;
}

// Counts line breaks before `offset`, which is held to the end of the text. The column counts
// bytes from 1: in "ab\ncd", offset 4 follows a line start at 3 and gives column 2.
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
