#pragma once

// The names the formats give to the library's enumerations. A file may also give any value as
// an integer; the writer writes the name of a known value and the integer of any other.

#include <zkt/formats/detail/json_reader.hpp>

namespace zkt::formats::detail {

inline constexpr EnumName uncertainty_names[] = {
    {"undeclared", 0},       {"stage_product", 1},    {"coupled_stages", 2},
    {"coupled_initial", 3},  {"coupled_external", 4}, {"joint", 5},
};
inline constexpr EnumName assurance_names[] = {{"numerical", 0}, {"validated", 1}};
inline constexpr EnumName time_domain_names[] = {{"discrete", 0}, {"continuous", 1}};
inline constexpr EnumName information_names[] = {{"observation_independent", 0}, {"observation_dependent", 1}};
inline constexpr EnumName quantifier_names[] = {{"undeclared", 0}, {"existential", 1}, {"universal", 2}};
inline constexpr EnumName phase_names[] = {{"state_time", 0}, {"transition_end", 1}};

// The name of `value`, or "" when it has none.
template <std::size_t N>
constexpr std::string_view name_of(const EnumName (&names)[N], std::int32_t value) noexcept {
    for (const EnumName& known : names) {
        if (known.value == value) {
            return known.name;
        }
    }
    return {};
}

}  // namespace zkt::formats::detail
