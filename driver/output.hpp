#pragma once

#include <cstdio>
#include <string_view>

namespace zkt::driver {

// Appends text to the stream's buffer. A failed write shows up at the next check.
void write_text(std::FILE* out, std::string_view text);

// Throws std::runtime_error("standard output write failed") once any write to out has failed.
void check_output(std::FILE* out);

// Flushes out, then checks it as check_output does.
void flush_output(std::FILE* out);

}  // namespace zkt::driver
