// Preloaded into a child process (LD_PRELOAD) by the tool's allocation sweep. From this library's
// start-up on it counts the process's C allocations (operator new reaches them through malloc)
// and fails the one numbered by ZKT_FAIL_ALLOCATION (1 = the first; 0 or unset fails none). At
// exit it writes "<allocations counted> <1 if the failure fired, else 0>" to the file named by
// ZKT_ALLOCATION_REPORT.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

bool counting = false;
std::uint64_t fail_at = 0;
std::uint64_t counted = 0;
bool fired = false;

std::uint64_t parse(const char* text) noexcept {
    std::uint64_t value = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    return value;
}

// Writes the decimal digits of value at the end of buffer; returns where they start.
char* digits(std::uint64_t value, char* end) noexcept {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

__attribute__((constructor)) void start_counting() {
    fail_at = parse(std::getenv("ZKT_FAIL_ALLOCATION"));
    counting = true;
}

__attribute__((destructor)) void write_report() {
    counting = false;
    const char* path = std::getenv("ZKT_ALLOCATION_REPORT");
    if (path == nullptr) return;
    char buffer[32];
    char* end = buffer + sizeof buffer;
    *--end = '\n';
    *--end = fired ? '1' : '0';
    *--end = ' ';
    char* begin = digits(counted, end);
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) return;
    const ssize_t written = write(descriptor, begin, static_cast<std::size_t>(buffer + sizeof buffer - begin));
    (void)written;
    close(descriptor);
}

}  // namespace

namespace zkt::testing::c_hooks {

bool fail_allocation() noexcept {
    if (!counting) return false;
    ++counted;
    if (counted != fail_at) return false;
    fired = true;
    return true;
}

void allocated(void*) noexcept {}
void released(void*) noexcept {}

}  // namespace zkt::testing::c_hooks

#include "c_allocation_hooks.hpp"
