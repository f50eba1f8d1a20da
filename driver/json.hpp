#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zkt::driver {

// Appends text as a JSON string: quotes and backslashes escaped, bytes below 0x20
// as \u00XX with lowercase hex, every other byte copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// 17 significant digits as printf's %.17g; null for NaN and infinities.
void append_json_number(std::string& out, double value);

// Six significant digits as an output stream writes a double by default.
void append_default_double(std::string& out, double value);

void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

}  // namespace zkt::driver
