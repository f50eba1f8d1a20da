#include <zkt/problem/controls.hpp>
#include <zkt/problem/detail/intake_checks.hpp>

#include <cmath>

namespace zkt::problem {

namespace {

constexpr std::string_view stages_path = "problem.controls.stages";
constexpr std::string_view dimension_path = "problem.controls.dimension";

Result<std::monostate> check_catalogue(const Catalogue& catalogue, std::uint64_t expected_dimension) {
    if (catalogue.dimension != expected_dimension) {
        return invalid_argument(std::string(dimension_path),
                                "Catalogue dimension must match its control coordinate block.");
    }
    for (std::uint64_t i = 0; i < catalogue.actions.size(); ++i) {
        const std::vector<double>& action = catalogue.actions[i];
        bool valid = action.size() == catalogue.dimension;
        for (std::size_t j = 0; valid && j < action.size(); ++j) valid = std::isfinite(action[j]);
        if (!valid) {
            return invalid_argument(indexed_path("problem.controls.catalogue", i),
                                    "Catalogue actions must have finite coordinates and the declared dimension.");
        }
    }
    return std::monostate{};
}

Result<std::monostate> check_controls(const ControlsDeclaration& controls, std::uint64_t T, std::uint64_t m) {
    if (const auto* continuous = std::get_if<ContinuousControls>(&controls)) {
        return detail::check_stage_list(continuous->stages, T, m, stages_path);
    }
    if (const auto* finite = std::get_if<FiniteControls>(&controls)) {
        return check_catalogue(finite->catalogue, m);
    }
    const auto& mixed = *std::get_if<MixedControls>(&controls);
    const std::uint64_t discrete = mixed.catalogue.dimension;
    if (m < discrete) {
        return invalid_argument(std::string(dimension_path),
                                "Discrete dimension must not exceed the full control dimension.");
    }
    // Checked against its own dimension, so only the catalogue's actions can fail here.
    auto catalogue = check_catalogue(mixed.catalogue, discrete);
    if (catalogue.index() != 0) return catalogue;
    return detail::check_stage_list(mixed.stages, T, m - discrete, stages_path);
}

}  // namespace

Result<ControlHandle> resolve_controls(const ControlsDeclaration& controls, const zkt::model::ModelHandle& model) {
    return resolve_controls(numeric::Frozen<ControlsDeclaration>::copy_of(controls), model);
}

Result<ControlHandle> resolve_controls(const numeric::Frozen<ControlsDeclaration>& controls,
                                       const zkt::model::ModelHandle& model) {
    const std::uint64_t T = model.horizon();
    const std::uint64_t m = model.dimensions().m;
    auto checked = check_controls(*controls, T, m);
    if (checked.index() != 0) return std::get<1>(std::move(checked));
    return std::make_shared<const detail::ControlStorage>(detail::ControlFields{T, m, controls, *controls},
                                                          detail::ControlKey{});
}

}  // namespace zkt::problem
