#pragma once

// The exact place and cause of a syntax error. The parser says that a document is malformed;
// this scanner, run only then, finds the first byte at which it stops being JSON (RFC 8259,
// UTF-8), in one pass and with memory proportional to the nesting depth.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zkt::formats::detail {

struct SyntaxFault {
    std::size_t offset = 0;
    std::string message;
};

// The first syntax fault of `text`, or nothing when it is one well-formed JSON value.
std::optional<SyntaxFault> find_syntax_fault(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at text[i] (whose first byte is
// 0x80 or above), or 0 when none does.
std::size_t utf8_length(std::string_view text, std::size_t i) noexcept;

// Whether `token` is exactly one number in JSON's grammar (whatever its magnitude).
bool is_json_number(std::string_view token) noexcept;

}  // namespace zkt::formats::detail
