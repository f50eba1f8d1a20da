/*
 * Reads memory figures of the running process from the kernel and runs a measurement in a forked
 * child. run_in_child sends the child's figures back through a pipe as raw bytes, using write_all
 * on one side and read_all on the other. It hands them over only when they arrived whole and the
 * child exited with code 0.
 */
#include "memory_probe.hpp"

#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zkt::bench {
namespace {

// "VmHWM:\t  123456 kB" -> 123456 * 1024
bool parse_kilobytes(const char* line, const char* key, std::uint64_t& out) {
    // The key must open the line; the space in the scan format then skips any tabs and blanks
    // before the number.
    const std::size_t key_length = std::strlen(key);
    if (std::strncmp(line, key, key_length) != 0) {
        return false;
    }
    unsigned long long kilobytes = 0;
    if (std::sscanf(line + key_length, " %llu", &kilobytes) != 1) {
        return false;
    }
    out = static_cast<std::uint64_t>(kilobytes) * 1024U;
    return true;
}

// A pipe may take fewer bytes than offered, so the loop goes on from where the last write ended.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A read of 0 means the writer closed before sending everything, which counts as failure.
bool read_all(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size != 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<MemoryReading> read_memory() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return std::nullopt;
    }
    MemoryReading reading;
    bool have_rss = false;
    bool have_peak = false;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The flag stays true once its line was found, although later lines do not match.
        have_rss = parse_kilobytes(line, "VmRSS:", reading.rss) || have_rss;
        have_peak = parse_kilobytes(line, "VmHWM:", reading.peak) || have_peak;
    }
    std::fclose(status);
    if (!have_rss || !have_peak) {
        return std::nullopt;
    }
    return reading;
}

// Returns 0 when the usage cannot be read.
std::uint64_t minor_page_faults() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

bool reset_peak() {
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) {
        return false;
    }
    const bool written = std::fputs("5", refs) >= 0;
    // The text is buffered, so a refusal by the kernel may show only at fclose. Closing comes
    // first in the test so that it happens either way.
    return std::fclose(refs) == 0 && written;
}

std::optional<ChildFigures> run_in_child(const std::function<ChildFigures()>& measure) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return std::nullopt;
    }
    // Without this the child would inherit unwritten output and could print it a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Nothing may escape this branch, or the child would carry on as a second copy of the
        // benchmark. _exit also skips the exit handlers inherited from the parent.
        int code = 1;
        try {
            const ChildFigures figures = measure();
            code = write_all(pipe_fds[1], &figures, sizeof figures) ? 0 : 1;
        } catch (...) {
            code = 1;
        }
        ::close(pipe_fds[1]);
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    ChildFigures figures;
    // The parent has closed its own write end by now; otherwise a child that died early would
    // leave this read waiting forever.
    const bool received = read_all(pipe_fds[0], &figures, sizeof figures);
    ::close(pipe_fds[0]);
    int status = 0;
    // waitpid stands first so that the child is reaped even when its figures did not arrive.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !received) {
        return std::nullopt;
    }
    return figures;
}

}  // namespace zkt::bench
