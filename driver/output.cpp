#include "output.hpp"

#include <stdexcept>

namespace zkt::driver {

void write_text(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

void check_output(std::FILE* out) {
    // A closed descriptor, a full device or a pipe without a reader (SIGPIPE ignored) all set
    // the stream's error indicator; a run that went on would report success it never delivered.
    if (std::ferror(out)) throw std::runtime_error("standard output write failed");
}

void flush_output(std::FILE* out) {
    std::fflush(out);
    check_output(out);
}

}  // namespace zkt::driver
