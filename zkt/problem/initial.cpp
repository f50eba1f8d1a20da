/*
 * Checks an initial condition against the model's state dimension n and puts it into shared
 * immutable storage. The plain resolve_initial overload freezes a copy and passes it to the Frozen
 * one, which does the checking and alone can make the storage's key.
 */
#include <zkt/problem/initial.hpp>
#include <zkt/problem/detail/intake_checks.hpp>

namespace zkt::problem {

namespace {

constexpr std::string_view initial_path = "problem.initial";

Result<std::monostate> check_initial(const InitialDeclaration& initial, std::uint64_t n) {
    if (const auto* point = std::get_if<PointInitial>(&initial)) {
        return detail::check_point_at(point->coordinates, n, detail::FieldPath{initial_path, std::nullopt});
    }
    // Not a point, so the variant holds its only other alternative and get_if is non-null.
    const auto& set_valued = *std::get_if<SetValuedInitial>(&initial);
    auto quantifier = detail::check_quantifier(set_valued.quantifier, "problem.initial.quantifier");
    if (quantifier.index() != 0) return quantifier;
    return detail::check_domain_at(set_valued.domain, n, detail::FieldPath{initial_path, std::nullopt});
}

}  // namespace

Result<InitialHandle> resolve_initial(const InitialDeclaration& initial, const zkt::model::ModelHandle& model) {
    return resolve_initial(numeric::Frozen<InitialDeclaration>::copy_of(initial), model);
}

Result<InitialHandle> resolve_initial(const numeric::Frozen<InitialDeclaration>& initial,
                                      const zkt::model::ModelHandle& model) {
    auto checked = check_initial(*initial, model.dimensions().n);
    if (checked.index() != 0) return std::get<1>(std::move(checked));
    // The second field refers into the declaration held by the first, which keeps it valid for the
    // storage's lifetime.
    return std::make_shared<const detail::InitialStorage>(detail::InitialFields{initial, *initial},
                                                          detail::InitialKey{});
}

}  // namespace zkt::problem
