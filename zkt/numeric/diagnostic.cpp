#include <zkt/numeric/diagnostic.hpp>

#include <charconv>

namespace zkt {

void append_index(std::string& path, std::uint64_t index) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    path.push_back('[');
    path.append(digits, end);
    path.push_back(']');
}

std::string indexed_path(std::string_view path, std::uint64_t index) {
    std::string out;
    out.reserve(path.size() + 22);
    out.append(path);
    append_index(out, index);
    return out;
}

}  // namespace zkt
