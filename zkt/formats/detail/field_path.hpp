#pragma once

// Taking apart the library's field paths and residual names ("problem.states[3].dimension",
// "dynamics[4][1]") from the front.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zkt::formats::detail {

// Takes `prefix` off the front of `rest` when it is there.
inline bool take(std::string_view& rest, std::string_view prefix) noexcept {
    if (rest.substr(0, prefix.size()) != prefix) {
        return false;
    }
    rest.remove_prefix(prefix.size());
    return true;
}

// Takes "[index]" off the front of `rest`, the index in decimal.
inline std::optional<std::uint64_t> take_index(std::string_view& rest) noexcept {
    if (rest.empty() || rest.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t index = 0;
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + close, index);
    if (error != std::errc() || end != rest.data() + close || close == 1) {
        return std::nullopt;
    }
    rest.remove_prefix(close + 1);
    return index;
}

}  // namespace zkt::formats::detail
