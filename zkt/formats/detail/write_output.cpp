/*
 * Runs a caller's write callback against a JsonWriter and delivers the text to a string, a stream
 * or a file. The three entry points share one sequence: build the writer, run the callback, then
 * call finish() before the output counts as complete. A WriteFailure thrown on the way is caught
 * and returned as the error alternative, while other exceptions reach the caller. The file variant
 * writes under a temporary name and renames at the end, so a failed write leaves an existing
 * target as it was.
 */
#include <zkt/formats/detail/write_output.hpp>

#include <zkt/formats/detail/document.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace zkt::formats::detail {

FormatResult<std::string> write_to_string(const std::function<void(JsonWriter&)>& write) {
    try {
        JsonWriter writer;
        write(writer);
        writer.finish();
        return std::move(writer.text());
    } catch (WriteFailure& failure) {
        return std::move(failure.error);
    }
}

FormatResult<std::monostate> write_to_stream(std::ostream& out, const std::function<void(JsonWriter&)>& write) {
    try {
        JsonWriter writer([&](std::string_view chunk) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            return static_cast<bool>(out);
        });
        write(writer);
        writer.finish();
        out.flush();
        // Buffered bytes may be refused only at the flush, so the stream is tested again after the
        // last chunk.
        if (!out) {
            writer.fail(ErrorKind::file, "cannot write");
        }
        return std::monostate{};
    } catch (WriteFailure& failure) {
        return std::move(failure.error);
    }
}

FormatResult<std::monostate> write_to_file(const std::filesystem::path& path,
                                           const std::function<void(JsonWriter&)>& write) {
    // A temporary file beside the target, renamed over it once complete.
    std::string temporary = path.string() + ".XXXXXX";
    // mkstemp fills in the X's in place, so `temporary` holds the real name from here on.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return file_error(path, std::string("cannot create: ") + std::strerror(errno));
    }
    int write_errno = 0;
    const auto sink = [&](std::string_view chunk) {
        while (!chunk.empty()) {
            // A write may accept fewer bytes than asked: 100 of 250 leaves 150 for the next turn.
            const ssize_t done = ::write(fd, chunk.data(), chunk.size());
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                // A return of 0 sets no errno, so EIO stands in for it.
                write_errno = done < 0 ? errno : EIO;
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(done));
        }
        return true;
    };
    FormatError failed;
    bool ok = true;
    try {
        JsonWriter writer(sink);
        write(writer);
        writer.finish();
    } catch (WriteFailure& failure) {
        failed = std::move(failure.error);
        ok = false;
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // The close comes first in the condition so that it runs even after a failure; its own error
    // counts only if nothing failed earlier.
    if (::close(fd) != 0 && ok) {
        write_errno = errno;
        ok = false;
        failed.kind = ErrorKind::file;
    }
    // mkstemp makes the file readable by its owner only; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644. It precedes the rename so the target never appears with
    // owner-only access.
    if (ok && ::chmod(temporary.c_str(), 0666 & ~mask) != 0) {
        write_errno = errno;
        ok = false;
        failed.kind = ErrorKind::file;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        write_errno = errno;
        ok = false;
        failed.kind = ErrorKind::file;
    }
    if (ok) {
        return std::monostate{};
    }
    ::unlink(temporary.c_str());
    // File errors get a message naming the target, not the temporary; other kinds keep the
    // writer's own error.
    if (failed.kind == ErrorKind::file) {
        return file_error(path, std::string("cannot write: ") + std::strerror(write_errno != 0 ? write_errno : EIO));
    }
    return failed;
}

}  // namespace zkt::formats::detail
