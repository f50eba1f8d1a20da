#include <zkt/formats/labels.hpp>

#include <zkt/formats/detail/field_path.hpp>

#include <variant>

namespace zkt::formats {
namespace {

using detail::take;
using detail::take_index;

std::string_view at(const std::vector<std::string>& names, std::uint64_t index) noexcept {
    return index < names.size() ? std::string_view(names[static_cast<std::size_t>(index)]) : std::string_view();
}

const problem::Domain* stage_domain(const std::vector<problem::Domain>& list, std::uint64_t stage) noexcept {
    return stage < list.size() ? &list[static_cast<std::size_t>(stage)] : nullptr;
}

// The label of row `row` of the set a stage's domain holds, by the set's id.
std::string_view row_label(const Labels& labels, const problem::Domain* domain, bool equalities, std::uint64_t row) {
    const auto* set = domain != nullptr ? std::get_if<problem::SetDomain>(domain) : nullptr;
    if (set == nullptr) {
        return {};
    }
    const auto found = labels.sets.find(set->handle.id);
    if (found == labels.sets.end()) {
        return {};
    }
    return at(equalities ? found->second.equalities : found->second.inequalities, row);
}

}  // namespace

std::string_view residual_label(const Labels& labels, const problem::ProblemDeclaration& declaration,
                                std::string_view field) {
    std::string_view rest = field;
    if (take(rest, "dynamics")) {
        const auto stage = take_index(rest);
        const auto component = stage ? take_index(rest) : std::nullopt;
        return component && rest.empty() ? at(labels.states, *component) : std::string_view();
    }
    if (take(rest, "initial")) {
        const auto index = take_index(rest);
        return index && rest.empty() ? at(labels.states, *index) : std::string_view();
    }
    if (take(rest, "temporal")) {
        const auto index = take_index(rest);
        return index && (rest == ".lower" || rest == ".upper") ? at(labels.temporal, *index) : std::string_view();
    }
    const bool states = take(rest, "states");
    if (!states && !take(rest, "controls")) {
        return {};
    }
    const auto stage = take_index(rest);
    if (!stage) {
        return {};
    }
    const std::vector<std::string>& components = states ? labels.states : labels.controls;
    std::optional<std::uint64_t> index;
    if (take(rest, ".singleton")) {
        index = take_index(rest);
        return index && rest.empty() ? at(components, *index) : std::string_view();
    }
    const bool equalities = take(rest, ".equalities");
    if (!equalities && !take(rest, ".inequalities")) {
        return {};
    }
    index = take_index(rest);
    if (!index || !rest.empty()) {
        return {};
    }
    const problem::Domain* domain = nullptr;
    if (states) {
        domain = stage_domain(declaration.states, *stage);
    } else if (const auto* continuous = std::get_if<problem::ContinuousControls>(&declaration.controls)) {
        domain = stage_domain(continuous->stages, *stage);
    } else if (const auto* mixed = std::get_if<problem::MixedControls>(&declaration.controls)) {
        domain = stage_domain(mixed->stages, *stage);
    }
    return row_label(labels, domain, equalities, *index);
}

}  // namespace zkt::formats
