/*
 * Checks an external-input declaration against the model's horizon T and external dimension p,
 * then puts it into shared immutable storage. Both resolve_external overloads end in the Frozen
 * one, which alone can make the storage's key; the plain overload first takes a frozen copy. The
 * first failed check ends the call, so storage is built only after every check has passed.
 */
#include <zkt/problem/external.hpp>
#include <zkt/problem/detail/intake_checks.hpp>

namespace zkt::problem {

namespace {

constexpr std::string_view stages_path = "problem.external.stages";
constexpr std::string_view quantifier_path = "problem.external.quantifier";

// With T = 3, a list of two stages fails on the count before any point is read; after that the
// first bad point is reported under its index k.
Result<std::monostate> check_known(const KnownExternal& known, std::uint64_t T, std::uint64_t p) {
    if (known.stages.size() != T) {
        return invalid_argument(std::string(stages_path), "Known external sequence must have T entries.");
    }
    for (std::uint64_t k = 0; k < known.stages.size(); ++k) {
        auto checked = detail::check_point_at(known.stages[k], p, detail::FieldPath{stages_path, k});
        if (checked.index() != 0) return checked;
    }
    return std::monostate{};
}

// Shared by the set-valued and adversarial forms. The quantifier goes first, so it is the one
// reported when a stage is bad too.
Result<std::monostate> check_set_valued(std::span<const Domain> stages, Quantifier quantifier, std::uint64_t T,
                                        std::uint64_t p) {
    auto checked = detail::check_quantifier(quantifier, quantifier_path);
    if (checked.index() != 0) return checked;
    return detail::check_stage_list(stages, T, p, stages_path);
}

Result<std::monostate> check_external(const std::optional<ExternalDeclaration>& external, std::uint64_t T,
                                      std::uint64_t p) {
    if (!external) {
        if (p != 0) {
            return invalid_argument("problem.external.port",
                                    "An external port requires an explicit external-input description.");
        }
        return std::monostate{};
    }
    // A present declaration is validated even when p = 0.
    if (const auto* known = std::get_if<KnownExternal>(&*external)) return check_known(*known, T, p);
    if (const auto* set_valued = std::get_if<SetValuedExternal>(&*external)) {
        return check_set_valued(set_valued->stages, set_valued->quantifier, T, p);
    }
    // The other two alternatives have returned by now, so get_if is non-null; a new alternative in
    // ExternalDeclaration needs its own branch above this line.
    const auto& adversarial = *std::get_if<AdversarialExternal>(&*external);
    auto checked = check_set_valued(adversarial.stages, adversarial.quantifier, T, p);
    if (checked.index() != 0) return checked;
    // Only emptiness is tested here; resolve_problem later looks the key up among the request's
    // bindings.
    if (adversarial.semantics_reference.empty()) {
        return invalid_argument("problem.external.semantics_reference",
                                "Adversarial input requires an explicit deferred semantics reference.");
    }
    return std::monostate{};
}

}  // namespace

Result<ExternalHandle> resolve_external(const std::optional<ExternalDeclaration>& external,
                                        const zkt::model::ModelHandle& model) {
    return resolve_external(numeric::Frozen<std::optional<ExternalDeclaration>>::copy_of(external), model);
}

Result<ExternalHandle> resolve_external(const numeric::Frozen<std::optional<ExternalDeclaration>>& external,
                                        const zkt::model::ModelHandle& model) {
    const std::uint64_t T = model.horizon();
    const std::uint64_t p = model.dimensions().p;
    auto checked = check_external(*external, T, p);
    if (checked.index() != 0) return std::get<1>(std::move(checked));
    // The last field refers into the declaration that the third keeps alive, so both must come
    // from the same Frozen.
    return std::make_shared<const detail::ExternalStorage>(detail::ExternalFields{T, p, external, *external},
                                                           detail::ExternalKey{});
}

}  // namespace zkt::problem
