#pragma once

// Where a writer's output goes: a string, a stream, or a file replaced only once it is
// complete.

#include <zkt/formats/detail/json_writer.hpp>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <variant>

namespace zkt::formats::detail {

// Runs `write(writer)`; a WriteFailure becomes the error alternative.
FormatResult<std::string> write_to_string(const std::function<void(JsonWriter&)>& write);
FormatResult<std::monostate> write_to_stream(std::ostream& out, const std::function<void(JsonWriter&)>& write);
FormatResult<std::monostate> write_to_file(const std::filesystem::path& path,
                                           const std::function<void(JsonWriter&)>& write);

}  // namespace zkt::formats::detail
